/*
 * Computes on strided tensors: elementwise maps, broadcast arithmetic with type promotion,
 * reductions, and network steps such as softmax and layer normalisation. The usual path is to
 * check the operands, choose a result type, allocate the result, work out strides and let forEach
 * hand element offsets to a lambda. zip and mapEach carry that path for the operators and the
 * elementwise methods, and visit feeds values to the reductions. Float32 data has direct loops in
 * the busiest places, while other types generally pass through double by load and store. Layer
 * normalisation also splits its rows into tasks for the shared WorkerPool.
 */
#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "TensorAccess.h"
#include "quillo/asr/WorkerPool.h"
#include "quillo/asr/Tensor.h"

namespace quillo::asr {

namespace detail {

// Shapes are aligned at their last axis, and the shorter one counts as having leading axes of size
// 1. For [4, 1, 3] and [5, 1] the pairs are (4, 1), (1, 5) and (3, 1), which gives [4, 5, 3].
Shape broadcastSizes(const Shape &a, const Shape &b)
{
    const std::size_t n = std::max(a.size(), b.size());
    Shape out(n, 1);
    for (std::size_t i = 0; i < n; ++i) {
        const std::int64_t x = i + a.size() >= n ? a[i + a.size() - n] : 1;
        const std::int64_t y = i + b.size() >= n ? b[i + b.size() - n] : 1;
        checkTensor(x == y || x == 1 || y == 1, "the shapes do not broadcast");
        // A size of 1 yields to the other size even when that is 0, so [1] with [0] gives [0], an
        // empty result that forEach then skips.
        out[i] = x == 1 ? y : x;
    }
    return out;
}

// A tensor of shape [3] with stride 1, read at sizes [2, 3], gets strides [0, 1], so both rows
// read the same three elements. The target must already be the broadcast shape: an axis of t may
// be stretched from 1 but never shrunk.
Shape broadcastStrides(const Tensor &t, const Shape &sizes)
{
    checkTensor(static_cast<std::size_t>(t.dim()) <= sizes.size(), "the shapes do not broadcast");
    // Starting from zeros covers the leading axes that t lacks; the loop below fills in just the
    // axes it has.
    Shape out(sizes.size(), 0);
    const std::size_t extra = sizes.size() - static_cast<std::size_t>(t.dim());
    for (std::size_t i = extra; i < sizes.size(); ++i) {
        const std::int64_t own = t.sizes()[i - extra];
        checkTensor(own == sizes[i] || own == 1, "the shapes do not broadcast");
        out[i] = own == 1 ? 0 : t.strides()[i - extra];
    }
    return out;
}

void copyInto(Tensor &destination, const Tensor &source)
{
    const Shape &sizes = destination.sizes();
    // With one type, one shape and dense storage on both sides, memory order equals index order,
    // so a single block move does the work. Copying a tensor onto its own data is a no-op.
    if (destination.scalar_type() == source.scalar_type() && destination.is_contiguous() && source.is_contiguous() &&
        destination.sizes() == source.sizes()) {
        if (destination.data_ptr() != source.data_ptr())
            std::memmove(destination.data_ptr(), source.data_ptr(), destination.nbytes());
        return;
    }
    // The source is stretched to the destination's shape, never the reverse, so a source that is
    // larger along some axis fails the check in broadcastStrides.
    const std::array<Shape, 2> strides{destination.strides(), broadcastStrides(source, sizes)};
    if (destination.scalar_type() == kFloat && source.scalar_type() == kFloat) {
        float *d = destination.data_ptr<float>();
        const float *s = source.data_ptr<float>();
        forEach<2>(sizes, strides, [&](const auto &o) { d[o[0]] = s[o[1]]; });
        return;
    }
    void *d = destination.data_ptr();
    const void *s = source.data_ptr();
    const ScalarType dt = destination.scalar_type(), st = source.scalar_type();
    // Equal 4-byte types need no conversion, so their bits are moved as 32-bit words instead of
    // going through double.
    if (dt == st && elementSize(dt) == 4) {
        auto *dw = static_cast<std::uint32_t *>(d);
        const auto *sw = static_cast<const std::uint32_t *>(s);
        forEach<2>(sizes, strides, [&](const auto &o) { dw[o[0]] = sw[o[1]]; });
        return;
    }
    // Differing types and the remaining element sizes are converted one element at a time, with
    // the destination type deciding how the double is narrowed.
    forEach<2>(sizes, strides, [&](const auto &o) { store(d, dt, o[0], load(s, st, o[1])); });
}

void fillWith(Tensor &destination, double value)
{
    if (destination.scalar_type() == kFloat && destination.is_contiguous()) {
        float *d = destination.data_ptr<float>();
        std::fill(d, d + destination.numel(), static_cast<float>(value));
        return;
    }
    // Views with gaps must be filled through their strides, since a plain run over numel()
    // elements would write outside the view.
    void *d = destination.data_ptr();
    const ScalarType t = destination.scalar_type();
    forEach<1>(destination.sizes(), std::array<Shape, 1>{destination.strides()},
               [&](const auto &o) { store(d, t, o[0], value); });
}


// Orders the floating types for promote, with 0 for integers and bool. Half and BFloat16 share a
// rank because neither can represent every value of the other.
int floatRank(ScalarType t)
{
    switch (t) {
    case ScalarType::Half:
    case ScalarType::BFloat16: return 1;
    case ScalarType::Float: return 2;
    case ScalarType::Double: return 3;
    default: return 0;
    }
}

// A floating type wins over an integer whatever their widths, so Long with Half gives Half. Bool
// gives way to the other type, and two different integer types give Long, as with Byte and Int.
ScalarType promote(ScalarType a, ScalarType b)
{
    if (a == b)
        return a;
    const int ra = floatRank(a), rb = floatRank(b);
    if (ra || rb) {
        // Equal types have already returned, so a tie here can arise only between the two 16-bit
        // floating types.
        if (ra == rb)
            return kFloat; // half and bfloat16
        return ra > rb ? a : b;
    }
    if (a == kBool)
        return b;
    if (b == kBool)
        return a;
    return kLong;
}

} // namespace detail

using detail::broadcastSizes;
using detail::broadcastStrides;
using detail::forEach;
using detail::load;
using detail::store;
using detail::promote;

namespace {

// The type of `t op value`: the tensor's when it is floating or the value
// whole, else float32.
ScalarType withScalar(ScalarType t, double value)
{
    // Int with 2.0 stays Int, Int with 0.5 becomes Float, and Bool with 1.0 becomes Long so that
    // sums and products are not squeezed back into a truth value. A Half tensor stays Half for any
    // value.
    if (isFloatingType(t))
        return t;
    if (std::floor(value) == value)
        return t == kBool ? kLong : t;
    return kFloat;
}

Tensor scalarTensor(double value, ScalarType type)
{
    // The empty shape makes a single element with no axes, which broadcasts against any shape
    // without adding an axis to the result.
    return full({}, value, type);
}

// Applies f to the broadcast pairs and stores the results as outType. f is a generic lambda
// because it receives two floats when both inputs and the output are float32, and two doubles
// otherwise, so it has to compile for both.
template <class F>
Tensor zip(const Tensor &a, const Tensor &b, ScalarType outType, F f)
{
    checkTensor(a.defined() && b.defined(), "an operand is undefined");
    const Shape sizes = broadcastSizes(a.sizes(), b.sizes());
    Tensor out = empty(sizes, outType);
    const std::array<Shape, 3> strides{broadcastStrides(a, sizes), broadcastStrides(b, sizes), out.strides()};
    if (a.scalar_type() == kFloat && b.scalar_type() == kFloat && outType == kFloat) {
        const float *pa = a.data_ptr<float>(), *pb = b.data_ptr<float>();
        float *po = out.data_ptr<float>();
        // The common forms in plain loops: equal shapes, a row (a bias, a
        // norm's weight) or one value against every row.
        if (a.is_contiguous() && b.is_contiguous()) {
            const std::int64_t n = out.numel();
            // When a already has the result's shape and b has as many elements, b can differ only
            // by missing leading axes of size 1, such as [3] against [1, 3]. Both therefore run
            // through memory in the same order.
            if (a.sizes() == sizes && b.numel() == n) {
                for (std::int64_t i = 0; i < n; ++i)
                    po[i] = static_cast<float>(f(pa[i], pb[i]));
                return out;
            }
            const std::int64_t width = sizes.empty() ? 1 : sizes.back();
            // b must be one full row: testing its last axis as well as its count keeps a [3, 1]
            // column from being taken for a row of a [3, 3] tensor. The single value is tested
            // first, so size(-1) is not asked of a b without axes.
            if (a.sizes() == sizes && width > 0 && (b.numel() == 1 || (b.numel() == width && b.size(-1) == width))) {
                if (b.numel() == 1) {
                    const float v = pb[0];
                    for (std::int64_t i = 0; i < n; ++i)
                        po[i] = static_cast<float>(f(pa[i], v));
                    return out;
                }
                // For a of shape [2, 3] and b of shape [3], r = 1 and i = 2 combine element 5 of a
                // with element 2 of b.
                for (std::int64_t r = 0; r < n / width; ++r)
                    for (std::int64_t i = 0; i < width; ++i)
                        po[r * width + i] = static_cast<float>(f(pa[r * width + i], pb[i]));
                return out;
            }
        }
        // Views with gaps land here, as do pairs where a is the smaller operand or both are
        // stretched.
        forEach<3>(sizes, strides, [&](const auto &o) { po[o[2]] = static_cast<float>(f(pa[o[0]], pb[o[1]])); });
        return out;
    }
    const void *pa = a.data_ptr(), *pb = b.data_ptr();
    void *po = out.data_ptr();
    const ScalarType ta = a.scalar_type(), tb = b.scalar_type();
    forEach<3>(sizes, strides, [&](const auto &o) { store(po, outType, o[2], f(load(pa, ta, o[0]), load(pb, tb, o[1]))); });
    return out;
}

// The one-operand counterpart of zip: f sees float when input and output are both float32, and
// double otherwise. The result is a new tensor of x's shape, so x is left as it was.
template <class F>
Tensor mapEach(const Tensor &x, ScalarType outType, F f)
{
    checkTensor(x.defined(), "the tensor is undefined");
    Tensor out = empty(x.sizes(), outType);
    const std::array<Shape, 2> strides{x.strides(), out.strides()};
    if (x.scalar_type() == kFloat && outType == kFloat) {
        const float *px = x.data_ptr<float>();
        float *po = out.data_ptr<float>();
        if (x.is_contiguous()) {
            for (std::int64_t i = 0, n = x.numel(); i < n; ++i)
                po[i] = static_cast<float>(f(px[i]));
            return out;
        }
        forEach<2>(x.sizes(), strides, [&](const auto &o) { po[o[1]] = static_cast<float>(f(px[o[0]])); });
        return out;
    }
    const void *px = x.data_ptr();
    void *po = out.data_ptr();
    const ScalarType tx = x.scalar_type();
    forEach<2>(x.sizes(), strides, [&](const auto &o) { store(po, outType, o[1], f(load(px, tx, o[0]))); });
    return out;
}

// Gives integer and bool input a float32 result, so that functions such as exp or sqrt keep their
// fractions.
ScalarType floatingOf(ScalarType t)
{
    return isFloatingType(t) ? t : kFloat;
}

// Visits every element's value (as double) in row-major order.
template <class F>
void visit(const Tensor &x, F f)
{
    checkTensor(x.defined(), "the tensor is undefined");
    const void *p = x.data_ptr();
    const ScalarType t = x.scalar_type();
    // Testing the type once up front spares float32 input the type switch that load makes for each
    // element.
    if (t == kFloat) {
        const float *pf = x.data_ptr<float>();
        forEach<1>(x.sizes(), std::array<Shape, 1>{x.strides()}, [&](const auto &o) { f(static_cast<double>(pf[o[0]])); });
        return;
    }
    forEach<1>(x.sizes(), std::array<Shape, 1>{x.strides()}, [&](const auto &o) { f(load(p, t, o[0])); });
}

// x with axis d moved last, contiguous, as rows of size(d).
Tensor rowsAlong(const Tensor &x, std::int64_t d)
{
    // Only negative axes are adjusted here; the callers have already checked the range.
    const std::int64_t a = d < 0 ? d + x.dim() : d;
    // The axis is exchanged with the last one, so repeating the same transpose undoes it, as
    // softmax does. The result must be contiguous because callers address elements as r * width +
    // i.
    return (a == x.dim() - 1 ? x : x.transpose(a, -1)).contiguous();
}

} // namespace

// Tensor methods that compute -------------------------------------------------

Tensor Tensor::pow(double exponent) const
{
    // Squaring by multiplication gives the same value without a call to std::pow for each element.
    if (exponent == 2.0)
        return mapEach(*this, floatingOf(m_type), [](auto v) { return v * v; });
    return mapEach(*this, floatingOf(m_type), [exponent](auto v) { return std::pow(v, exponent); });
}

Tensor Tensor::abs() const
{
    return mapEach(*this, m_type, [](auto v) { return std::abs(v); });
}

Tensor Tensor::exp() const
{
    return mapEach(*this, floatingOf(m_type), [](auto v) { return std::exp(v); });
}

Tensor Tensor::log() const
{
    return mapEach(*this, floatingOf(m_type), [](auto v) { return std::log(v); });
}

Tensor Tensor::log10() const
{
    return mapEach(*this, floatingOf(m_type), [](auto v) { return std::log10(v); });
}

Tensor Tensor::sin() const
{
    return mapEach(*this, floatingOf(m_type), [](auto v) { return std::sin(v); });
}

Tensor Tensor::cos() const
{
    return mapEach(*this, floatingOf(m_type), [](auto v) { return std::cos(v); });
}

Tensor Tensor::sqrt() const
{
    return mapEach(*this, floatingOf(m_type), [](auto v) { return std::sqrt(v); });
}

Tensor Tensor::clamp_min(double low) const
{
    // A comparison with NaN is false, so NaN elements pass through unchanged, here and in clamp.
    return mapEach(*this, m_type, [low](auto v) { return v < low ? static_cast<decltype(v)>(low) : v; });
}

Tensor Tensor::clamp(double low, double high) const
{
    return mapEach(*this, m_type, [low, high](auto v) {
        using T = decltype(v);
        // The low bound is tested first, so it wins for an element below it even if low exceeds
        // high.
        return v < low ? static_cast<T>(low) : v > high ? static_cast<T>(high) : v;
    });
}

Tensor Tensor::eq(double value) const
{
    // The bool output keeps mapEach off its float path, so elements are compared as doubles. A
    // float32 element holding 0.5 matches 0.5 exactly, but one rounded from 0.1 does not equal the
    // double 0.1.
    return mapEach(*this, kBool, [value](auto v) { return static_cast<double>(v) == value ? 1.0 : 0.0; });
}

Tensor Tensor::triu(std::int64_t diagonal) const
{
    checkTensor(dim() == 2, "triu needs a 2-dimensional tensor");
    Tensor out = clone();
    void *p = out.data_ptr();
    // Clears the elements whose column lies less than diagonal to the right of the row number.
    // With diagonal 1 on a 3 by 3 tensor, only (0, 1), (0, 2) and (1, 2) keep their values. The
    // offset steps columns by 1, so the clone must hold dense rows.
    for (std::int64_t i = 0; i < size(0); ++i)
        for (std::int64_t j = 0; j < size(1); ++j)
            if (j - i < diagonal)
                store(p, m_type, i * out.stride(0) + j, 0.0);
    return out;
}

Tensor Tensor::masked_fill(const Tensor &mask, double value) const
{
    Tensor out = clone();
    const Shape &sizes = out.sizes();
    // The mask is stretched to this tensor's shape and cannot enlarge it; a mask with more axes is
    // rejected. It may have any element type, with nonzero marking the elements to fill.
    const std::array<Shape, 2> strides{out.strides(), broadcastStrides(mask, sizes)};
    void *po = out.data_ptr();
    const void *pm = mask.data_ptr();
    const ScalarType mt = mask.scalar_type();
    forEach<2>(sizes, strides, [&](const auto &o) {
        if (load(pm, mt, o[1]) != 0.0)
            store(po, m_type, o[0], value);
    });
    return out;
}

Tensor Tensor::index_select(std::int64_t d, const Tensor &indices) const
{
    const std::int64_t a = axis(d);
    // Indices of any shape and type become a flat, dense run of 64-bit integers, which the raw
    // pointer below relies on.
    const Tensor ids = indices.to(kLong).contiguous().reshape({-1});
    Shape sizes = m_sizes;
    sizes[static_cast<std::size_t>(a)] = ids.numel();
    Tensor out = empty(sizes, m_type);
    const std::int64_t *p = ids.data_ptr<std::int64_t>();
    for (std::int64_t i = 0; i < ids.numel(); ++i) {
        // row is a view into out, so copying into it fills slice i of the result. A repeated index
        // just copies the same slice again.
        Tensor row = out.select(a, i);
        row.copy_(select(a, p[i]));
    }
    return out;
}

Tensor Tensor::cumsum(std::int64_t d) const
{
    // axis(d) resolves the argument first, and with a single dimension the only accepted axis is
    // 0.
    checkTensor(dim() == 1 && axis(d) == 0, "cumsum takes a 1-dimensional tensor");
    const ScalarType outType = isFloatingType(m_type) ? m_type : kLong;
    Tensor out = empty(m_sizes, outType);
    double running = 0;
    std::int64_t i = 0;
    // visit goes in index order even for a strided view, so i can simply count up through the
    // dense output. For integers 1, 2, 3 the stored values are 1, 3, 6, as Long.
    visit(*this, [&](double v) {
        running += v;
        store(out.data_ptr(), outType, i++, running);
    });
    return out;
}

Tensor Tensor::max() const
{
    checkTensor(numel() > 0, "max() of an empty tensor");
    double best = -std::numeric_limits<double>::infinity();
    bool nan = false;
    visit(*this, [&](double v) {
        // std::max keeps its first argument when the second is NaN, so a NaN would vanish from
        // best; the flag carries it to the result.
        nan = nan || std::isnan(v);
        best = std::max(best, v);
    });
    return scalarTensor(nan ? std::numeric_limits<double>::quiet_NaN() : best, m_type);
}

Tensor Tensor::min() const
{
    // An empty tensor has no smallest element, and without this check the starting infinity would
    // be returned as if it were one.
    checkTensor(numel() > 0, "min() of an empty tensor");
    double best = std::numeric_limits<double>::infinity();
    bool nan = false;
    visit(*this, [&](double v) {
        nan = nan || std::isnan(v);
        best = std::min(best, v);
    });
    return scalarTensor(nan ? std::numeric_limits<double>::quiet_NaN() : best, m_type);
}

Tensor Tensor::sum() const
{
    double total = 0;
    visit(*this, [&](double v) { total += v; });
    // Integers and bools are totalled as Long, so summing a bool tensor counts its true elements.
    // An empty tensor gives 0.
    return scalarTensor(total, isFloatingType(m_type) ? m_type : kLong);
}

Tensor Tensor::sum(std::int64_t d, bool keepDim) const
{
    const std::int64_t a = axis(d);
    const Tensor rows = rowsAlong(*this, a);
    const std::int64_t width = m_sizes[static_cast<std::size_t>(a)];
    Shape sizes = m_sizes;
    sizes.erase(sizes.begin() + a);
    const ScalarType outType = isFloatingType(m_type) ? m_type : kLong;
    Tensor out = empty(sizes, outType);
    const std::int64_t count = out.numel();
    const void *p = rows.data_ptr();
    if (m_type == kFloat) {
        const float *pf = rows.data_ptr<float>();
        float *o = out.data_ptr<float>();
        for (std::int64_t r = 0; r < count; ++r) {
            // The total is held in double and rounded to float32 once, so rounding errors do not
            // build up over a long row.
            double total = 0;
            for (std::int64_t i = 0; i < width; ++i)
                total += pf[r * width + i];
            o[r] = static_cast<float>(total);
        }
        return keepDim ? out.unsqueeze(a) : out;
    }
    for (std::int64_t r = 0; r < count; ++r) {
        double total = 0;
        for (std::int64_t i = 0; i < width; ++i)
            total += load(p, m_type, r * width + i);
        store(out.data_ptr(), outType, r, total);
    }
    return keepDim ? out.unsqueeze(a) : out;
}

Tensor Tensor::mean() const
{
    checkTensor(isFloatingType(m_type), "mean() needs a floating tensor");
    double total = 0;
    visit(*this, [&](double v) { total += v; });
    // With no elements this is 0 divided by 0, so the mean of an empty tensor is NaN.
    return scalarTensor(total / static_cast<double>(numel()), m_type);
}

Tensor Tensor::mean(std::int64_t d, bool keepDim) const
{
    checkTensor(isFloatingType(m_type), "mean() needs a floating tensor");
    const std::int64_t a = axis(d);
    const std::int64_t width = m_sizes[static_cast<std::size_t>(a)];
    Tensor out = sum(a, keepDim);
    // sum returned a newly allocated tensor, so it can be scaled in place without touching this
    // one.
    return out.mul_(1.0 / static_cast<double>(width));
}

Tensor Tensor::argmax() const
{
    checkTensor(numel() > 0, "argmax() of an empty tensor");
    if (m_type == kFloat && is_contiguous()) {
        // The decoder's greedy pick over the vocabulary, once per token.
        const float *p = data_ptr<float>();
        std::int64_t index = 0;
        // The strict comparison keeps the first of equal maxima, so [1, 3, 3] gives 1. The first
        // NaN beats any number and then holds its place, because nothing compares greater than it:
        // [1, NaN, 5] gives 1 too.
        for (std::int64_t i = 1, n = numel(); i < n; ++i)
            if (p[i] > p[index] || (std::isnan(p[i]) && !std::isnan(p[index])))
                index = i;
        return scalarTensor(static_cast<double>(index), kLong);
    }
    double best = -std::numeric_limits<double>::infinity();
    std::int64_t index = 0, at = 0;
    bool found = false;
    // The position is counted in visiting order rather than taken from the memory offset, so a
    // transposed or strided view yields the index into its flattened elements.
    visit(*this, [&](double v) {
        if (!found || v > best || (std::isnan(v) && !std::isnan(best))) {
            best = v;
            index = at;
            found = true;
        }
        ++at;
    });
    return scalarTensor(static_cast<double>(index), kLong);
}

Tensor Tensor::any() const
{
    // Starting from false makes the answer false for an empty tensor. NaN counts as true because
    // it differs from zero.
    bool seen = false;
    visit(*this, [&](double v) { seen = seen || v != 0.0; });
    return scalarTensor(seen ? 1.0 : 0.0, kBool);
}

Tensor Tensor::all() const
{
    // Starting from true makes the answer true for an empty tensor.
    bool every = true;
    visit(*this, [&](double v) { every = every && v != 0.0; });
    return scalarTensor(every ? 1.0 : 0.0, kBool);
}

// Arithmetic -------------------------------------------------------------------

Tensor operator+(const Tensor &a, const Tensor &b)
{
    return zip(a, b, promote(a.scalar_type(), b.scalar_type()), [](auto x, auto y) { return x + y; });
}

Tensor operator-(const Tensor &a, const Tensor &b)
{
    return zip(a, b, promote(a.scalar_type(), b.scalar_type()), [](auto x, auto y) { return x - y; });
}

Tensor operator*(const Tensor &a, const Tensor &b)
{
    return zip(a, b, promote(a.scalar_type(), b.scalar_type()), [](auto x, auto y) { return x * y; });
}

Tensor operator/(const Tensor &a, const Tensor &b)
{
    // Integer operands are divided as doubles and stored as float32, so 7 / 2 gives 3.5 and not 3.
    return zip(a, b, floatingOf(promote(a.scalar_type(), b.scalar_type())), [](auto x, auto y) { return x / y; });
}

Tensor operator+(const Tensor &a, double b)
{
    // The scalar's own type steers promote inside the tensor addition: Int + 2 makes an Int scalar
    // and stays Int, while Int + 0.5 makes a Float scalar and yields Float.
    const ScalarType t = withScalar(a.scalar_type(), b);
    return a + scalarTensor(b, t == kFloat && a.scalar_type() != kFloat ? kFloat : t);
}

Tensor operator-(const Tensor &a, double b)
{
    return a + (-b);
}

Tensor operator*(const Tensor &a, double b)
{
    return a * scalarTensor(b, withScalar(a.scalar_type(), b));
}

Tensor operator/(const Tensor &a, double b)
{
    // Giving the scalar a floating type makes the division floating for integer tensors, yet a
    // Half tensor still divides to Half.
    return a / scalarTensor(b, floatingOf(withScalar(a.scalar_type(), b)));
}

Tensor operator+(double a, const Tensor &b)
{
    // Swapping the operands puts the tensor on the left, where zip has its plain loop for a single
    // right-hand value.
    return b + a;
}

Tensor operator-(double a, const Tensor &b)
{
    // Subtraction cannot be swapped, so the scalar is built as the left operand and stretched over
    // b.
    return scalarTensor(a, withScalar(b.scalar_type(), a)) - b;
}

Tensor operator*(double a, const Tensor &b)
{
    return b * a;
}

Tensor operator-(const Tensor &a)
{
    return mapEach(a, a.scalar_type(), [](auto v) { return -v; });
}

Tensor maximum(const Tensor &a, const Tensor &b)
{
    // NaN on either side gives NaN. It needs explicit tests because y > x is false when y is NaN.
    // The lambda returns x or y, so both must have one type, which zip's two paths ensure.
    return zip(a, b, promote(a.scalar_type(), b.scalar_type()), [](auto x, auto y) {
        if (std::isnan(static_cast<double>(x)))
            return x;
        return y > x || std::isnan(static_cast<double>(y)) ? y : x;
    });
}

Tensor where(const Tensor &condition, const Tensor &a, const Tensor &b)
{
    // All three tensors are stretched together, so a condition of shape [n, 1] can choose whole
    // rows. Its type plays no part in the result type, which comes from a and b.
    const Shape sizes = broadcastSizes(condition.sizes(), broadcastSizes(a.sizes(), b.sizes()));
    const ScalarType type = promote(a.scalar_type(), b.scalar_type());
    Tensor out = empty(sizes, type);
    const std::array<Shape, 4> strides{broadcastStrides(condition, sizes), broadcastStrides(a, sizes),
                                       broadcastStrides(b, sizes), out.strides()};
    const void *pc = condition.data_ptr(), *pa = a.data_ptr(), *pb = b.data_ptr();
    void *po = out.data_ptr();
    const ScalarType tc = condition.scalar_type(), ta = a.scalar_type(), tb = b.scalar_type();
    if (tc == kBool && ta == kFloat && tb == kFloat) { // the prompt's audio rows among its token rows
        const auto *c = static_cast<const std::uint8_t *>(pc);
        const auto *fa = static_cast<const float *>(pa), *fb = static_cast<const float *>(pb);
        auto *fo = static_cast<float *>(po);
        forEach<4>(sizes, strides, [&](const auto &o) { fo[o[3]] = c[o[0]] ? fa[o[1]] : fb[o[2]]; });
        return out;
    }
    forEach<4>(sizes, strides, [&](const auto &o) {
        store(po, type, o[3], load(pc, tc, o[0]) != 0.0 ? load(pa, ta, o[1]) : load(pb, tb, o[2]));
    });
    return out;
}

Tensor exp(const Tensor &x)
{
    return x.exp();
}

Tensor log(const Tensor &x)
{
    return x.log();
}

Tensor sin(const Tensor &x)
{
    return x.sin();
}

Tensor cos(const Tensor &x)
{
    return x.cos();
}

Tensor sqrt(const Tensor &x)
{
    return x.sqrt();
}

Tensor rsqrt(const Tensor &x)
{
    // The integer 1 lets the division stay in float for float input, where 1.0 would widen it to
    // double.
    return mapEach(x, floatingOf(x.scalar_type()), [](auto v) { return 1 / std::sqrt(v); });
}

Tensor silu(const Tensor &x)
{
    // For a strongly negative float such as -100, std::exp(100) overflows to infinity and the
    // quotient becomes negative zero, which agrees with the function's limit.
    return mapEach(x, floatingOf(x.scalar_type()), [](auto v) { return v / (1 + std::exp(-v)); });
}

Tensor gelu(const Tensor &x)
{
    return mapEach(x, floatingOf(x.scalar_type()), [](auto v) {
        const double d = static_cast<double>(v);
        // This is the exact form built on erf, not the tanh approximation, and the constant is 1 /
        // sqrt(2). For 1 it gives 0.5 * (1 + 0.6827), about 0.841.
        return d * 0.5 * (1.0 + std::erf(d * 0.70710678118654752440));
    });
}

Tensor softmax(const Tensor &x, std::int64_t d)
{
    const std::int64_t a = d < 0 ? d + x.dim() : d;
    checkTensor(a >= 0 && a < x.dim(), "softmax: axis out of range");
    const ScalarType type = floatingOf(x.scalar_type());
    // The loops below overwrite their rows in place, so clone gives them a buffer apart from x.
    // The 16-bit floating types are worked in float32 and converted back at the end.
    Tensor rows = rowsAlong(x, a).to(type == kDouble ? kDouble : kFloat).clone();
    const std::int64_t width = rows.size(-1), count = width ? rows.numel() / width : 0;
    if (rows.scalar_type() == kFloat) {
        float *p = rows.data_ptr<float>();
        for (std::int64_t r = 0; r < count; ++r) {
            float *row = p + r * width;
            // Subtracting the row's maximum makes the largest exponential exactly 1, so it cannot
            // overflow. For [1000, 1001] the terms are 0.368 and 1, and dividing by 1.368 gives
            // 0.269 and 0.731.
            const float top = *std::max_element(row, row + width);
            double total = 0;
            for (std::int64_t i = 0; i < width; ++i) {
                // A row whose maximum is negative infinity has nothing to share the probability
                // among and becomes NaN. The double branch arrives at the same result by
                // subtracting negative infinity from itself.
                row[i] = top == -std::numeric_limits<float>::infinity() ? std::numeric_limits<float>::quiet_NaN()
                                                                        : std::exp(row[i] - top);
                total += row[i];
            }
            const auto inverse = static_cast<float>(1.0 / total);
            for (std::int64_t i = 0; i < width; ++i)
                row[i] *= inverse;
        }
    } else {
        double *p = rows.data_ptr<double>();
        for (std::int64_t r = 0; r < count; ++r) {
            double *row = p + r * width;
            const double top = *std::max_element(row, row + width);
            double total = 0;
            for (std::int64_t i = 0; i < width; ++i)
                total += row[i] = std::exp(row[i] - top);
            for (std::int64_t i = 0; i < width; ++i)
                row[i] /= total;
        }
    }
    // The same exchange of axes as in rowsAlong restores the original layout.
    Tensor out = a == x.dim() - 1 ? rows : rows.transpose(a, -1).contiguous();
    return out.to(type);
}

Tensor layer_norm(const Tensor &x, const Shape &normalized, const Tensor &weight, const Tensor &bias, double eps)
{
    checkTensor(normalized.size() == 1 && x.dim() >= 1 && x.size(-1) == normalized[0],
                "layer_norm normalises the last axis");
    const Tensor rows = x.to(kFloat).contiguous();
    const std::int64_t width = normalized[0], count = width ? rows.numel() / width : 0;
    Tensor out = empty(x.sizes(), kFloat);
    // Either tensor may be undefined, which skips its step below. w and b must stay alive through
    // the loop because raw pointers into them are used there, and each needs width elements.
    const Tensor w = weight.defined() ? weight.to(kFloat).contiguous() : Tensor();
    const Tensor b = bias.defined() ? bias.to(kFloat).contiguous() : Tensor();
    const float *p = rows.data_ptr<float>();
    const float *pw = w.defined() ? w.data_ptr<float>() : nullptr, *pb = b.defined() ? b.data_ptr<float>() : nullptr;
    float *o = out.data_ptr<float>();
    constexpr std::int64_t kRowsPerTask = 8;
    // The task count rounds up: 20 rows make 3 tasks, covering rows 0 to 7, 8 to 15 and 16 to 19.
    // Tasks write disjoint rows and so need no lock, but the lambda captures locals by reference,
    // so run must not return before they finish.
    WorkerPool::shared().run((count + kRowsPerTask - 1) / kRowsPerTask, [&](std::int64_t task) {
        for (std::int64_t r = task * kRowsPerTask; r < std::min(count, (task + 1) * kRowsPerTask); ++r) {
            const float *row = p + r * width;
            float *y = o + r * width;
            double mean = 0, square = 0;
            for (std::int64_t i = 0; i < width; ++i)
                mean += row[i];
            mean /= static_cast<double>(width);
            for (std::int64_t i = 0; i < width; ++i)
                square += (row[i] - mean) * (row[i] - mean);
            // The variance divides by width, not width - 1, and eps inside the root avoids
            // dividing by zero when a row is constant. For [1, 3] the mean is 2 and the variance
            // 1, so the row becomes about -1 and 1.
            const auto inverse = static_cast<float>(1.0 / std::sqrt(square / static_cast<double>(width) + eps));
            const auto centre = static_cast<float>(mean);
            for (std::int64_t i = 0; i < width; ++i) {
                float v = (row[i] - centre) * inverse;
                if (pw)
                    v *= pw[i];
                if (pb)
                    v += pb[i];
                y[i] = v;
            }
        }
    });
    return out.to(floatingOf(x.scalar_type()));
}

Tensor cat(const std::vector<Tensor> &pieces, std::int64_t d)
{
    checkTensor(!pieces.empty(), "cat needs at least one tensor");
    const Tensor &first = pieces.front();
    const std::int64_t a = d < 0 ? d + first.dim() : d;
    checkTensor(a >= 0 && a < first.dim(), "cat: axis out of range");
    Shape sizes = first.sizes();
    ScalarType type = first.scalar_type();
    std::int64_t total = 0;
    // This pass validates every piece and settles the total length and common type before anything
    // is allocated. Lengths may differ only along the joined axis.
    for (const Tensor &p : pieces) {
        checkTensor(p.dim() == first.dim(), "cat needs tensors of one rank");
        for (std::int64_t i = 0; i < p.dim(); ++i)
            checkTensor(i == a || p.size(i) == first.size(i), "cat: the other sizes differ");
        total += p.size(a);
        type = promote(type, p.scalar_type());
    }
    sizes[static_cast<std::size_t>(a)] = total;
    Tensor out = empty(sizes, type);
    std::int64_t at = 0;
    for (const Tensor &p : pieces) {
        // part is a window onto out, so copy_ writes the piece in place and converts it to the
        // common type. Pieces of length 2 and 4 start at 0 and 2.
        Tensor part = out.narrow(a, at, p.size(a));
        part.copy_(p);
        at += p.size(a);
    }
    return out;
}

Tensor embedding(const Tensor &weight, const Tensor &ids)
{
    checkTensor(weight.dim() == 2, "embedding needs a [count, dims] weight");
    // Rows are looked up with the ids flattened, then the ids' shape is put back in front of the
    // row width. With ids [2, 5] and a weight [1000, 64], rows is [10, 64] and the result [2, 5,
    // 64].
    Tensor rows = weight.index_select(0, ids.reshape({-1}));
    Shape sizes = ids.sizes();
    sizes.push_back(weight.size(1));
    return rows.view(sizes);
}

Tensor constant_pad_nd(const Tensor &x, const Shape &padding)
{
    checkTensor(padding.size() == 2 && padding[0] >= 0 && padding[1] >= 0, "padding takes {left, right} of the last axis");
    Shape sizes = x.sizes();
    sizes.back() += padding[0] + padding[1];
    // The margins come from the zero fill, and x is then copied into a window between them.
    // Padding {2, 1} on a last axis of 4 gives 7, with x at positions 2 to 5.
    Tensor out = zeros(sizes, x.scalar_type());
    Tensor inner = out.narrow(-1, padding[0], x.size(-1));
    inner.copy_(x);
    return out;
}

bool allclose(const Tensor &a, const Tensor &b, double rtol, double atol)
{
    const Shape sizes = broadcastSizes(a.sizes(), b.sizes());
    const std::array<Shape, 2> strides{broadcastStrides(a, sizes), broadcastStrides(b, sizes)};
    const void *pa = a.data_ptr(), *pb = b.data_ptr();
    const ScalarType ta = a.scalar_type(), tb = b.scalar_type();
    bool close = true;
    forEach<2>(sizes, strides, [&](const auto &o) {
        const double x = load(pa, ta, o[0]), y = load(pb, tb, o[1]);
        if (x == y)
            return; // equal infinities too
        // Writing the test as a negated <= makes NaN count as not close. An infinity that reaches
        // this point has no equal partner, and is refused before it can make the tolerance
        // infinite. The tolerance scales with b, so swapping the operands can change the answer.
        if (std::isinf(x) || std::isinf(y) || !(std::abs(x - y) <= atol + rtol * std::abs(y)))
            close = false;
    });
    return close;
}

bool equal(const Tensor &a, const Tensor &b)
{
    // Shapes must match exactly, with no broadcasting, but types may differ: an Int 1 equals a
    // Float 1.0.
    if (a.sizes() != b.sizes())
        return false;
    const std::array<Shape, 2> strides{a.strides(), b.strides()};
    const void *pa = a.data_ptr(), *pb = b.data_ptr();
    const ScalarType ta = a.scalar_type(), tb = b.scalar_type();
    bool same = true;
    // NaN is unequal to itself, so a tensor that holds one does not equal even itself.
    forEach<2>(a.sizes(), strides, [&](const auto &o) { same = same && load(pa, ta, o[0]) == load(pb, tb, o[1]); });
    return same;
}

} // namespace quillo::asr
