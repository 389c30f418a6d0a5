/* The flat interface compiled as C: the header must stay valid C, and the
 * library must be usable from a C caller. */
#include <libfst/c-api.h>

#include <stdio.h>
#include <string.h>

int main(void)
{
    const uint8_t text[] = {'a', 'b', 'c'};
    uint8_t out[8];
    int32_t handle = fst_compile_string(text, 3);
    int32_t length;
    if (handle < 0) {
        fputs("fst_compile_string failed\n", stderr);
        return 1;
    }
    length = fst_print_output_string((uint32_t)handle, out, sizeof out);
    fst_project((uint32_t)handle, 1);
    fst_mutable_free((uint32_t)handle);
    fst_free(12345u);
    if (length != 3 || memcmp(out, "abc", 3) != 0) {
        fputs("fst_print_output_string gave the wrong string\n", stderr);
        return 1;
    }
    if (fst_load("/nonexistent/file.libfst.fst") != -1 || fst_compose_frozen_shortest_path(0, 0, 1) != -1) {
        fputs("a failure was reported as success\n", stderr);
        return 1;
    }
    return 0;
}
