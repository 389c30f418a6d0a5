#pragma once
// The network's products over the worker pool: float32 and packed weight
// matrices times activations, and the convolution stem as a product. One
// position (decoding) is a matrix-vector product split by rows; several
// positions are a BLAS product split by rows of the weight, for a packed
// weight an integer block product split by rows and positions. Tensor code for use inside the
// module; thread-safe (calls from several threads share the pool by turns).
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "quillo/asr/Tensor.h"

#include "quillo/asr/Kernels.h"
#include "quillo/asr/Quantization.h"
#include "quillo/asr/WorkerPool.h"

namespace quillo::asr {

// x [..., K] times weight [N, K] transposed: [..., N] (float32).
Tensor denseProduct(const Tensor &x, const Tensor &weight);
// Y[m, n] = X[m, k] times W[n, k] transposed, all contiguous row-major, the
// rows of W split over the worker pool (one BLAS call per share); every
// product of several positions with a float32 matrix goes through it, so
// each element's sum is taken in one order.
void pooledProductNT(std::int64_t m, std::int64_t n, std::int64_t k, const float *x, const float *w, float *y);
// x [..., K] times the packed matrix transposed: [..., N]. The input is
// quantised per group to 8 bits (with the portable kernels only for one
// position).
Tensor packedProduct(const Tensor &x, const QuantizedMatrix &matrix);
// Several matrices (packed or float32 [N, K]) times the same input: for one
// position, or several positions and packed matrices of one layout, one job
// on the pool for all of them (the input quantised once); else one product
// each.
struct ProductMatrix {
    const QuantizedMatrix *packed = nullptr; // or
    const Tensor *dense = nullptr;
};
std::vector<Tensor> sharedInputProducts(const Tensor &x, const std::vector<ProductMatrix> &matrices);
// What the workers of a block-product job (several positions) do besides the
// products, each on the block it wrote, so that no pass over the outputs
// follows the job.
struct BlockProductSteps {
    // Every matrix has the same rows, cut into blocks at the same rows.
    bool sameRows = false;
    // Writes the input's positions [first, last) (k floats each, from x's)
    // into the job's own input, read by the products in place of x (e.g.
    // normalised), in the tasks that quantise those positions.
    std::function<void(const float *x, float *into, std::int64_t first, std::int64_t last)> input;
    // A block's rows start at a multiple of this (and end there, or at the
    // matrix's last row), e.g. whole heads.
    std::int64_t rowMultiple = 1;
    // Called on the worker right after it wrote rows [begin, end) of
    // positions [first, last) of a matrix's output (begin a multiple of 16;
    // outputs are the matrices' outputs, [positions, rows] each); with
    // sameRows, with matrix the count of matrices, once per block, by the
    // worker that wrote the last of the matrices' parts of it, once every
    // matrix's part of it is written.
    std::function<void(const std::vector<float *> &outputs, std::size_t matrix, std::int64_t begin, std::int64_t end,
                       std::int64_t first, std::int64_t last)>
        blockDone;
};
// Several positions x [..., K] times packed matrices of one layout, as
// sharedInputProducts takes them (one job, the input quantised in it), with
// these steps; nothing (and no step run) when the products are not of that
// kind, with sameRows the matrices' rows differ, or the portable kernels'
// tasks (whose rows their sums depend on) are not of whole rowMultiples.
std::optional<std::vector<Tensor>> blockProducts(const Tensor &x, const std::vector<ProductMatrix> &matrices,
                                                 const BlockProductSteps &steps);
// What the workers of a matrix-vector job do besides the products.
struct MatrixVectorSteps {
    // Writes a worker's own copy of the input (k floats) before its first
    // rows, read in place of x (e.g. the input normalised by each worker
    // itself, the same values on each): no step on the calling thread alone
    // before the job.
    std::function<void(float *input)> input;
    // Every matrix has the same rows, cut into chunks at the same rows (each
    // matrix's chunks still one stream after the other's).
    bool sameRows = false;
    // Called on the worker right after it wrote rows [begin, end) of a
    // matrix's output; with sameRows, once per matrix in their order, by the
    // worker that wrote the last of the matrices' parts of those rows, once
    // every matrix's rows of them are written.
    std::function<void(std::size_t matrix, std::int64_t begin, std::int64_t end)> rowsDone;
};
// One position x [k] (float32) times several matrices, each product written
// to its output (as many floats as the matrix has rows), as one job on the
// pool. False, with nothing written, when a matrix is not in a form the
// matrix-vector kernels take (or, with sameRows, the matrices' rows differ).
// The rows go out in chunks of about 16 KB, one range of them per worker
// (the worker of index i starts on range i); with `after`, each worker then
// asks for its part of the next job as WorkerPool::runThenPrefetch does.
bool matrixVectorProducts(const float *x, std::int64_t k, const std::vector<ProductMatrix> &matrices,
                          const std::vector<float *> &outputs,
                          const std::vector<WorkerPool::WorkerPrefetch> *after = nullptr,
                          const MatrixVectorSteps &steps = {});
// The work of matrixVectorProducts, to run as a part of a job of the
// caller's own (e.g. after the part that writes its input): each worker of
// that job calls run(), which takes chunks as matrixVectorProducts' workers
// do (the worker of index i starting on range i of workers()) until none is
// left. A worker reads the input, and calls steps.input, only once it has
// taken its first chunk, so the job's earlier part may write what they read
// as long as it is all written before any worker calls run(). Not ok() (and
// not to be run) when matrixVectorProducts would decline the matrices. The
// matrices, the outputs' memory and what the steps refer to must outlive it.
class MatrixVectorWork {
public:
    MatrixVectorWork(const float *x, std::int64_t k, const std::vector<ProductMatrix> &matrices,
                     const std::vector<float *> &outputs, MatrixVectorSteps steps,
                     int workers = WorkerPool::shared().workersForNextJob());
    ~MatrixVectorWork();
    MatrixVectorWork(const MatrixVectorWork &) = delete;
    MatrixVectorWork &operator=(const MatrixVectorWork &) = delete;
    bool ok() const;
    int workers() const; // the ranges of chunks: at most `workers`, at most the chunks
    void run();

private:
    struct State;
    std::unique_ptr<State> m_state;
};
// The weights (the codes, for a packed matrix) of rows [begin, end) of a
// matrix that matrixVectorSupported takes with inputs of k columns.
WorkerPool::Span matrixRows(const ProductMatrix &matrix, std::int64_t k, std::int64_t begin, std::int64_t end);
// The weights each worker reads first in matrixVectorProducts over these
// matrices when it runs on `workers` workers (its range's first rows, up to
// `bytes`), by worker index, for the `after` of the job before it. Empty
// when a matrix is not in a form the matrix-vector kernels take. sameRows as
// in MatrixVectorSteps. The calling thread (index 0) asks for nothing, unless
// withCaller: for the second part of a job, which the calling thread runs
// like any worker after the first.
std::vector<WorkerPool::WorkerPrefetch> matrixVectorPrefetch(const std::vector<ProductMatrix> &matrices, std::int64_t k,
                                                             std::int64_t bytes, int workers, bool sameRows = false,
                                                             bool withCaller = false);
// The rows of several matrices times one position x [k] (float32), for jobs
// of the caller's own: the input is quantised once per layout of the packed
// matrices at construction, then run() computes any rows of any matrix on the
// calling thread. x and the matrices must outlive it. Not ok() (and not to be
// run) when a matrix is not in a form the matrix-vector kernels take.
// prepare() makes it anew for another input, keeping its buffers, so that a
// worker that keeps one from job to job allocates nothing per job.
class MatrixVectorRows {
public:
    MatrixVectorRows() = default;
    MatrixVectorRows(const float *x, std::int64_t k, const std::vector<ProductMatrix> &matrices);
    void prepare(const float *x, std::int64_t k, const std::vector<ProductMatrix> &matrices);
    bool ok() const { return m_ok; }
    std::int64_t rows(std::size_t matrix) const;
    std::int64_t rowBytes(std::size_t matrix) const; // in memory, per row
    // y[r - begin] = row r of the matrix times x, for rows [begin, end).
    void run(std::size_t matrix, std::int64_t begin, std::int64_t end, float *y) const;

private:
    struct Part {
        kernels::PackedMatrix view;
        const float *dense = nullptr;
        std::int64_t rows = 0;
        std::size_t input = 0; // which prepared input it reads
    };
    const float *m_x = nullptr;
    std::int64_t m_k = 0;
    std::vector<Part> m_parts;
    std::vector<kernels::PackedInput> m_prepared; // the first m_inputs are this input's (the rest kept for their buffers)
    std::size_t m_inputs = 0;
    bool m_ok = false;
};
// Whether matrixVectorProducts takes this matrix with inputs of k columns.
bool matrixVectorSupported(const ProductMatrix &matrix, std::int64_t k);
// Whether packedProduct takes this matrix (affine 4, 6 or 8 bits).
bool packedProductSupported(const QuantizedMatrix &matrix);
// The kernels' view of a matrix packedProductSupported takes (its kept tiles
// included).
kernels::PackedMatrix packedMatrixView(const QuantizedMatrix &matrix);
// x [N, C, H, W] convolved with kernel [O, C, k, k] (stride, zero padding), plus bias [O].
Tensor convolutionProduct(const Tensor &x, const Tensor &kernel, const Tensor &bias, std::int64_t stride,
                              std::int64_t padding);

// A square convolution over channels-last float32 arrays: x [batch, height,
// width, channels] with kernel [outputs, size, size, channels] (stride, zero
// padding) plus bias [outputs], the exact GELU after when `gelu`, into y
// [batch, outputHeight(), outputWidth(), outputs]. Each task of the pool
// gathers the receptive fields of a block of output positions into a buffer
// of its own (nothing as large as the whole input is ever copied) and
// multiplies them with every kernel row; y must not overlap x.
struct ConvolutionShape {
    std::int64_t batch = 1, height = 1, width = 1, channels = 1;
    std::int64_t outputs = 1, size = 3, stride = 1, padding = 0;
    std::int64_t outputHeight() const { return (height + 2 * padding - size) / stride + 1; }
    std::int64_t outputWidth() const { return (width + 2 * padding - size) / stride + 1; }
};
void channelsLastConvolution(const float *x, const ConvolutionShape &shape, const float *kernel, const float *bias,
                             bool gelu, float *y);

} // namespace quillo::asr
