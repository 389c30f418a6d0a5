# Quillo::Warnings carries the project's warning set. CI turns warnings into
# errors with -DCMAKE_COMPILE_WARNING_AS_ERROR=ON; local builds only warn.
add_library(QuilloWarnings INTERFACE)
add_library(Quillo::Warnings ALIAS QuilloWarnings)
target_compile_options(QuilloWarnings INTERFACE
    -Wall -Wextra -Wpedantic -Wshadow -Wnon-virtual-dtor -Wold-style-cast
    -Wcast-align -Woverloaded-virtual -Wimplicit-fallthrough -Wswitch)
