// The products of tensors: matrix products (BLAS where it reads the
// operands as they lie) and the reference convolution.
#include <algorithm>
#include <array>
#include <cstring>
#include <string>

#include "TensorAccess.h"
#include "quillo/asr/Kernels.h"
#include "quillo/asr/Products.h"
#include "quillo/asr/Tensor.h"

namespace quillo::asr {

using detail::broadcastSizes;
using detail::broadcastStrides;
using detail::forEach;
using detail::promote;

namespace {

// A matrix operand as BLAS reads it: row-major with a row stride, or the
// transpose of one.
struct MatrixOperand {
    // Null data says that BLAS cannot read the operand with its given strides.
    const float *data = nullptr;
    bool transposed = false;
    std::int64_t ld = 1;
};

// Tries the row-major reading first, then the transposed one, and returns null data when neither
// fits. A 3 x 4 matrix with strides (4, 1) gives ld 4 untransposed, with strides (1, 3) ld 3
// transposed, and with strides (8, 2) nothing.
MatrixOperand operand(const float *data, std::int64_t rows, std::int64_t columns, std::int64_t rowStride,
                      std::int64_t columnStride)
{
    // A dimension of at most one element is not stepped along, so its stride is ignored here and a
    // usable ld is made up from the other size.
    if (columns <= 1 || columnStride == 1) {
        const std::int64_t ld = rows <= 1 ? std::max<std::int64_t>(columns, 1) : rowStride;
        // BLAS requires ld to be at least the row length. A row repeated by a stride of 0 fails
        // this test.
        if (ld >= std::max<std::int64_t>(columns, 1))
            return {data, false, ld};
    }
    if (rows <= 1 || rowStride == 1) {
        const std::int64_t ld = columns <= 1 ? std::max<std::int64_t>(rows, 1) : columnStride;
        if (ld >= std::max<std::int64_t>(rows, 1))
            return {data, true, ld};
    }
    return {};
}

bool blasReads(const Tensor &t)
{
    // Only the strides are being judged: operand passes the address through without reading it, so
    // one non-null float will do for a tensor of whatever size.
    static const float probe = 0.0f;
    return operand(&probe, t.size(-2), t.size(-1), t.stride(-2), t.stride(-1)).data != nullptr;
}

// c[M, N] (row stride ldc) = a[M, K] b[K, N], each given by strides.
void product2d(std::int64_t m, std::int64_t n, std::int64_t k, const float *a, std::int64_t as0, std::int64_t as1,
               const float *b, std::int64_t bs0, std::int64_t bs1, float *c, std::int64_t ldc)
{
    if (m == 0 || n == 0)
        return;
    // A sum over no terms is zero. It has to be written out, since matmul hands over uninitialised
    // output.
    if (k == 0) {
        for (std::int64_t i = 0; i < m; ++i)
            std::fill(c + i * ldc, c + i * ldc + n, 0.0f);
        return;
    }
    const MatrixOperand oa = operand(a, m, k, as0, as1), ob = operand(b, k, n, bs0, bs1);
    // gemm gets the layouts operand found. If either operand has none, or there is no BLAS, the
    // loops below do the product from the raw strides.
    if (kernels::blasAvailable() && oa.data && ob.data) {
        kernels::gemm(oa.transposed, ob.transposed, m, n, k, oa.data, oa.ld, ob.data, ob.ld, c, ldc);
        return;
    }
    for (std::int64_t i = 0; i < m; ++i)
        for (std::int64_t j = 0; j < n; ++j) {
            // Summing in double keeps the rounding of long sums small; the narrowing to float
            // happens once per element.
            double total = 0;
            for (std::int64_t l = 0; l < k; ++l)
                total += static_cast<double>(a[i * as0 + l * as1]) * b[l * bs0 + j * bs1];
            c[i * ldc + j] = static_cast<float>(total);
        }
}

// The slow path for operands that are not both float32: both are converted to double and read
// element by element. matmul converts the result to the promoted type.
Tensor matmulDouble(const Tensor &a, const Tensor &b)
{
    const Tensor x = a.to(kDouble), y = b.to(kDouble);
    // Only the sizes before the last two broadcast; the matrix sizes were checked by matmul.
    Shape batch = broadcastSizes(Shape(x.sizes().begin(), x.sizes().end() - 2), Shape(y.sizes().begin(), y.sizes().end() - 2));
    const std::int64_t m = x.size(-2), k = x.size(-1), n = y.size(-1);
    Shape outSizes = batch;
    outSizes.push_back(m);
    outSizes.push_back(n);
    Tensor out = zeros(outSizes, kDouble);
    Shape xs = batch, ys = batch;
    xs.insert(xs.end(), {m, k});
    ys.insert(ys.end(), {k, n});
    const Tensor xe = x.expand(xs), ye = y.expand(ys);
    // Folding the batch sizes into one lets a single index walk them: batch [2, 3] becomes 6
    // matrices, and matrix bi starts at bi * m * n in the output.
    const Tensor xf = xe.reshape({-1, m, k}), yf = ye.reshape({-1, k, n});
    double *o = out.data_ptr<double>();
    for (std::int64_t bi = 0; bi < xf.size(0); ++bi)
        for (std::int64_t i = 0; i < m; ++i)
            for (std::int64_t j = 0; j < n; ++j) {
                double total = 0;
                for (std::int64_t l = 0; l < k; ++l)
                    total += xf[bi][i][l].itemValue() * yf[bi][l][j].itemValue();
                o[(bi * m + i) * n + j] = total;
            }
    return out;
}

} // namespace

// Reduces the operands step by step to a simpler case, calling itself for vectors and for stacks
// of rows, and picks the fastest product that their type and layout allow.
Tensor matmul(const Tensor &a, const Tensor &b)
{
    checkTensor(a.defined() && b.defined() && a.dim() >= 1 && b.dim() >= 1, "matmul needs two defined tensors");
    // Two vectors of k become [1, k] and [k, 1]; the [1, 1] product is reshaped to a tensor
    // without dimensions.
    if (a.dim() == 1 && b.dim() == 1)
        return matmul(a.unsqueeze(0), b.unsqueeze(1)).reshape({});
    // The row dimension added for the product is taken out of the result again, and likewise the
    // column dimension for a vector b below.
    if (a.dim() == 1)
        return matmul(a.unsqueeze(0), b).squeeze(-2);
    if (b.dim() == 1)
        return matmul(a, b.unsqueeze(1)).squeeze(-1);
    const std::int64_t m = a.size(-2), k = a.size(-1), n = b.size(-1);
    if (b.size(-2) != k)
        failTensor("matmul: the inner sizes differ (" + std::to_string(k) + " and " + std::to_string(b.size(-2)) + ")");
    if (a.scalar_type() != kFloat || b.scalar_type() != kFloat)
        return matmulDouble(a, b).to(promote(a.scalar_type(), b.scalar_type()));
    // Rows times a transposed row-major matrix (x W^T): the pool's product.
    if (a.dim() == 2 && b.dim() == 2 && m > 1 && n > 0 && k > 0 && a.is_contiguous() && b.t().is_contiguous() && kernels::blasAvailable()) {
        // A contiguous b.t() means that b's columns lie one after another, the layout the pool's
        // product takes for its second operand. A single row goes on to the general path.
        Tensor out = empty({m, n}, kFloat);
        pooledProductNT(m, n, k, a.data_ptr<float>(), b.t().data_ptr<float>(), out.data_ptr<float>());
        return out;
    }
    // A stack of rows times one matrix is one product.
    if (b.dim() == 2 && a.dim() > 2) {
        // With a [2, 5, k] and b [k, n], the call is [10, k] times [k, n], viewed as [2, 5, n]. As
        // both are then matrices, the pool's product above can take them.
        const Tensor rows = a.reshape({-1, k});
        Shape sizes(a.sizes().begin(), a.sizes().end() - 1);
        sizes.push_back(n);
        return matmul(rows, b).view(sizes);
    }
    const Shape batch = broadcastSizes(Shape(a.sizes().begin(), a.sizes().end() - 2),
                                       Shape(b.sizes().begin(), b.sizes().end() - 2));
    Shape as = batch, bs = batch, outSizes = batch;
    as.insert(as.end(), {m, k});
    bs.insert(bs.end(), {k, n});
    outSizes.insert(outSizes.end(), {m, n});
    // Expanding repeats a matrix along the batch by a stride of 0, without copying. blasReads
    // looks at the last two strides only, so a repeated matrix is not copied for that reason.
    const Tensor ae = a.expand(as), be = b.expand(bs);
    Tensor out = empty(outSizes, kFloat);
    // Operands whose matrices BLAS cannot read as they are are copied once.
    const Tensor ac = blasReads(ae) ? ae : ae.contiguous(), bc = blasReads(be) ? be : be.contiguous();
    const float *pa = ac.data_ptr<float>(), *pb = bc.data_ptr<float>();
    float *po = out.data_ptr<float>();
    Shape batchSizes = batch;
    // The two sizes of 1 match the matrix dimensions in the strides, so the walk has the tensors'
    // rank but visits each matrix once, at its first element.
    batchSizes.insert(batchSizes.end(), {1, 1});
    const std::array<Shape, 3> walk{ac.strides(), bc.strides(), out.strides()};
    forEach<3>(batchSizes, walk, [&](const auto &o) {
        // The offsets in o belong to a, b and the output in the order of walk. The output is fresh
        // and row-major, hence the row stride n.
        product2d(m, n, k, pa + o[0], ac.stride(-2), ac.stride(-1), pb + o[1], bc.stride(-2), bc.stride(-1), po + o[2], n);
    });
    return out;
}

Tensor mm(const Tensor &a, const Tensor &b)
{
    // Unlike matmul, this refuses vectors and batches rather than adapting them.
    checkTensor(a.dim() == 2 && b.dim() == 2, "mm takes two matrices");
    return matmul(a, b);
}

Tensor outer(const Tensor &a, const Tensor &b)
{
    // Sizes [m, 1] and [1, n] broadcast to [m, n], so element (i, j) is a[i] * b[j].
    return a.unsqueeze(1) * b.unsqueeze(0);
}

// Weight is [output channels, input channels, kernel height, kernel width], and the kernel is
// applied unflipped. A stride or padding with one entry serves both directions; an undefined bias
// counts as zero.
Tensor conv2d(const Tensor &x, const Tensor &weight, const Tensor &bias, const Shape &stride, const Shape &padding)
{
    checkTensor(x.dim() == 4 && weight.dim() == 4 && x.size(1) == weight.size(1), "conv2d: shapes do not fit");
    const Tensor in = x.to(kFloat).contiguous(), w = weight.to(kFloat).contiguous();
    const std::int64_t n = in.size(0), c = in.size(1), h = in.size(2), wd = in.size(3);
    const std::int64_t o = w.size(0), kh = w.size(2), kw = w.size(3);
    const std::int64_t sh = stride[0], sw = stride.size() > 1 ? stride[1] : stride[0];
    const std::int64_t ph = padding[0], pw = padding.size() > 1 ? padding[1] : padding[0];
    // Height 5, padding 1, kernel 3 and stride 2 give (5 + 2 - 3) / 2 + 1 = 3 rows.
    const std::int64_t oh = (h + 2 * ph - kh) / sh + 1, ow = (wd + 2 * pw - kw) / sw + 1;
    Tensor out = empty({n, o, oh, ow}, kFloat);
    const Tensor b = bias.defined() ? bias.to(kFloat).contiguous() : Tensor();
    const float *pi = in.data_ptr<float>(), *pw_ = w.data_ptr<float>();
    float *po = out.data_ptr<float>();
    for (std::int64_t bi = 0; bi < n; ++bi)
        for (std::int64_t oc = 0; oc < o; ++oc)
            for (std::int64_t y = 0; y < oh; ++y)
                for (std::int64_t xi = 0; xi < ow; ++xi) {
                    double total = b.defined() ? b.data_ptr<float>()[oc] : 0.0;
                    for (std::int64_t ic = 0; ic < c; ++ic)
                        for (std::int64_t ky = 0; ky < kh; ++ky) {
                            const std::int64_t iy = y * sh - ph + ky;
                            // Positions in the padding count as zero, so they are skipped instead
                            // of read. With padding 1, output row 0 and kernel row 0 fall on input
                            // row -1.
                            if (iy < 0 || iy >= h)
                                continue;
                            for (std::int64_t kx = 0; kx < kw; ++kx) {
                                const std::int64_t ix = xi * sw - pw + kx;
                                if (ix < 0 || ix >= wd)
                                    continue;
                                total += static_cast<double>(pi[((bi * c + ic) * h + iy) * wd + ix]) *
                                         pw_[((oc * c + ic) * kh + ky) * kw + kx];
                            }
                        }
                    // Both tensors are contiguous, so the flat index is built from the outermost
                    // dimension inwards.
                    po[((bi * o + oc) * oh + y) * ow + xi] = static_cast<float>(total);
                }
    return out;
}

} // namespace quillo::asr
