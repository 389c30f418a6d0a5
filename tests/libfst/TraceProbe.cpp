// Runs four compositions through the flat interface (one success, one refused
// count, an invalid A, an invalid B) so a test can read the trace lines it writes.
//   libfst_trace_probe FROZEN.libfst.fst
#include <libfst/c-api.h>

#include <cstdio>

int main(int argc, char **argv)
{
    if (argc != 2)
        return 2;
    const int32_t b = fst_load(argv[1]);
    const uint8_t text[] = {'a', 'b'};
    const int32_t a = fst_compile_string(text, 2);
    if (b < 0 || a < 0)
        return 1;
    const int32_t ok = fst_compose_frozen_shortest_path(uint32_t(a), uint32_t(b), 1);
    const int32_t refused = fst_compose_frozen_shortest_path(uint32_t(a), uint32_t(b), 2);
    const int32_t invalidA = fst_compose_frozen_shortest_path(999, uint32_t(b), 1);
    const int32_t invalidB = fst_compose_frozen_shortest_path(uint32_t(a), 999, 1);
    std::printf("%d %d %d %d\n", ok >= 0, refused, invalidA, invalidB);
    return 0;
}
