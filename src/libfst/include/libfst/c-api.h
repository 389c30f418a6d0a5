/* The transducer library's flat interface: seven plain functions over integer
 * handles, byte buffers and integer results (-1 means failure).
 *
 * Frozen transducers are loaded read-only from .libfst.fst files; mutable ones
 * are made by the library and owned by the caller through a handle. Release
 * every handle you receive exactly once with the matching free function.
 * All functions may be called from any thread; one process-wide lock guards
 * the handle tables, and compositions search without holding it.
 *
 * Typical use: load the frozen transducers once; for each piece of text,
 * compile it, compose it with a frozen transducer (count 1), project the result
 * to its output side, print it, and free both mutable handles.
 *
 * This header is valid C (C99) and C++. */
#ifndef LIBFST_C_API_H
#define LIBFST_C_API_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Loads a frozen transducer from a NUL-terminated path (shorter than 1024
 * bytes). The whole file is checked before use; a file that breaks the format
 * is refused. Returns a new frozen handle, or -1. */
int32_t fst_load(const char *path);

/* Releases a frozen handle. While a composition still reads it, the handle
 * becomes invalid at once and its memory goes when the composition ends.
 * An invalid handle is ignored. */
void fst_free(uint32_t handle);

/* Makes the linear acceptor of `length` bytes (byte b is label b + 1). A null
 * pointer fails, also with length 0. Returns a new mutable handle, or -1. */
int32_t fst_compile_string(const uint8_t *bytes, uint32_t length);

/* Finds the single best path of the composition of mutable `a` with frozen
 * `b` and returns it as a new linear mutable handle (possibly the empty
 * transducer, when no path exists). `count` must be 0 (always the empty
 * transducer) or 1. `a` and `b` are left unchanged. Returns -1 on failure. */
int32_t fst_compose_frozen_shortest_path(uint32_t a, uint32_t b, uint32_t count);

/* Replaces the mutable transducer behind `handle` by its projection onto its
 * input (`side` 0) or output (`side` 1) labels. Any other side, an invalid
 * handle or a concurrent change of the handle leaves it as it was. */
void fst_project(uint32_t handle, uint32_t side);

/* Writes the output labels of a linear mutable transducer as bytes (label l is
 * byte l - 1) into `buffer`, which may be null to ask for the length only.
 * Writes no terminating NUL. Returns the number of bytes, or -1 when the handle
 * is invalid, the transducer is not a linear string, or the string is longer
 * than `capacity`. */
int32_t fst_print_output_string(uint32_t handle, uint8_t *buffer, uint32_t capacity);

/* Releases a mutable handle. An invalid handle is ignored. */
void fst_mutable_free(uint32_t handle);

#ifdef __cplusplus
}
#endif

#endif /* LIBFST_C_API_H */
