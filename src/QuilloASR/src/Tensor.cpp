/*
 * Implements a CPU tensor as a shared buffer plus an offset, sizes and strides, the last three
 * counted in elements. Shape operations such as permute(), slice() and expand() copy only this
 * description, so their results alias the same memory and a write through one is seen by the
 * others. New memory comes from allocate(), which borrows from BufferCache and returns the block
 * when the last tensor using it is gone. Element access and type conversion go through the detail
 * functions. Random fills share one process-wide generator behind a mutex.
 */
#include "quillo/asr/Tensor.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <mutex>
#include <new>
#include <numeric>
#include <random>
#include <utility>

#include "TensorAccess.h"
#include "quillo/asr/BufferCache.h"

namespace quillo::asr {

// Types ------------------------------------------------------------------------

std::size_t elementSize(ScalarType type)
{
    switch (type) {
    case ScalarType::Byte:
    case ScalarType::Char:
    case ScalarType::Bool: return 1;
    case ScalarType::Short:
    case ScalarType::Half:
    case ScalarType::BFloat16: return 2;
    case ScalarType::Int:
    case ScalarType::Float: return 4;
    case ScalarType::Long:
    case ScalarType::Double: return 8;
    }
    return 1;
}

bool isFloatingType(ScalarType type)
{
    return type == kFloat || type == kDouble || type == kHalf || type == kBFloat16;
}

const char *typeName(ScalarType type)
{
    switch (type) {
    case ScalarType::Byte: return "uint8";
    case ScalarType::Char: return "int8";
    case ScalarType::Short: return "int16";
    case ScalarType::Int: return "int32";
    case ScalarType::Long: return "int64";
    case ScalarType::Half: return "float16";
    case ScalarType::Float: return "float32";
    case ScalarType::Double: return "float64";
    case ScalarType::Bool: return "bool";
    case ScalarType::BFloat16: return "bfloat16";
    }
    return "unknown";
}

// Taking a plain literal here means no std::string is built when the condition holds. Callers that
// assemble a message test the condition themselves and call failTensor(), for the same reason.
void checkTensor(bool condition, const char *message)
{
    if (!condition)
        throw TensorError(message);
}

void checkTensor(bool condition, const std::string &message)
{
    if (!condition)
        throw TensorError(message);
}

void failTensor(const std::string &message)
{
    throw TensorError(message);
}

// Widening is exact, so each case only moves bits: the exponent is rebiased from 15 to 127 and the
// 10 mantissa bits move up by 13.
float halfToFloat(std::uint16_t h)
{
    const std::uint32_t sign = static_cast<std::uint32_t>(h & 0x8000u) << 16;
    const std::uint32_t exponent = (h >> 10) & 0x1fu;
    std::uint32_t mantissa = h & 0x3ffu;
    std::uint32_t bits = 0;
    if (exponent == 0) {
        if (mantissa == 0) {
            bits = sign;
        } else {
            // A subnormal has no implicit leading 1, so the mantissa is shifted until one reaches
            // bit 10 and the exponent drops to match. For 0x0001 that takes ten shifts, e ends at
            // 9, and the exponent field 127 - 15 - 9 = 103 stands for 2^-24.
            int e = -1;
            do {
                ++e;
                mantissa <<= 1;
            } while ((mantissa & 0x400u) == 0);
            bits = sign | static_cast<std::uint32_t>(127 - 15 - e) << 23 | (mantissa & 0x3ffu) << 13;
        }
    } else if (exponent == 0x1f) {
        // A zero mantissa gives infinity; a nonzero one keeps its payload and stays NaN.
        bits = sign | 0x7f800000u | mantissa << 13;
    } else {
        bits = sign | (exponent + 127 - 15) << 23 | mantissa << 13;
    }
    float f;
    std::memcpy(&f, &bits, sizeof f);
    return f;
}

std::uint16_t floatToHalf(float value)
{
    std::uint32_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    const std::uint16_t sign = static_cast<std::uint16_t>((bits >> 16) & 0x8000u);
    const std::uint32_t absolute = bits & 0x7fffffffu;
    if (absolute >= 0x7f800000u) // infinity or NaN
        return static_cast<std::uint16_t>(sign | 0x7c00u | (absolute > 0x7f800000u ? 0x200u : 0u));
    // The bound is 65520, halfway between the largest half, 65504, and the next step, 65536. The
    // tie goes to even, which here means infinity.
    if (absolute >= 0x477ff000u) // rounds past the largest half
        return static_cast<std::uint16_t>(sign | 0x7c00u);
    if (absolute < 0x38800000u) { // below the smallest normal half: subnormal or zero
        float magnitude;
        std::memcpy(&magnitude, &absolute, sizeof magnitude);
        // Counts the value in units of 2^-24, the smallest subnormal. Rounding up to 1024 gives
        // 0x400, which is already the encoding of the smallest normal half, so that case needs no
        // branch.
        const auto scaled = static_cast<std::uint32_t>(std::nearbyint(magnitude * 16777216.0f)); // / 2^-24
        return static_cast<std::uint16_t>(sign | scaled);
    }
    // Rounds to nearest, ties to even. The 13 dropped bits carry into the result when they exceed
    // 0x1000, or equal it while the kept part is odd: 0x3f801000 becomes 0x3c00, but 0x3f803000
    // becomes 0x3c02.
    const std::uint32_t mantissaOdd = (absolute >> 13) & 1u;
    const std::uint32_t rounded = absolute + 0xfffu + mantissaOdd;
    // Subtracting 112 << 23 rebiases the exponent, and a carry out of the mantissa has by then
    // moved into it correctly. 1.0 is 0x3f800000 and gives 0x07800000 >> 13 = 0x3c00.
    return static_cast<std::uint16_t>(sign | ((rounded - 0x38000000u) >> 13));
}

float bfloat16ToFloat(std::uint16_t b)
{
    const std::uint32_t bits = static_cast<std::uint32_t>(b) << 16;
    float f;
    std::memcpy(&f, &bits, sizeof f);
    return f;
}

std::uint16_t floatToBfloat16(float value)
{
    std::uint32_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    // Plain truncation could drop a NaN's only mantissa bits and leave infinity: 0x7f800001 would
    // become 0x7f80. Setting 0x40 makes it 0x7fc0.
    if ((bits & 0x7fffffffu) > 0x7f800000u)
        return static_cast<std::uint16_t>((bits >> 16) | 0x40u);
    // Adds just under half a unit, plus one if the kept part is odd, so ties go to even. Values
    // close to the float maximum round up to infinity.
    const std::uint32_t lsb = (bits >> 16) & 1u;
    return static_cast<std::uint16_t>((bits + 0x7fffu + lsb) >> 16);
}

// Tensor -----------------------------------------------------------------------

namespace {

// Row-major strides, built from the last axis forward: sizes {2, 3, 4} give {12, 4, 1}.
Shape contiguousStrides(const Shape &sizes)
{
    Shape strides(sizes.size());
    std::int64_t step = 1;
    for (std::size_t i = sizes.size(); i-- > 0;) {
        strides[i] = step;
        step *= std::max<std::int64_t>(sizes[i], 1);
    }
    return strides;
}

std::int64_t product(const Shape &sizes)
{
    // An empty shape gives 1, which is how a scalar gets its single element.
    std::int64_t n = 1;
    for (std::int64_t s : sizes)
        n *= s;
    return n;
}

// The sizes with one -1 resolved against `count` elements.
Shape inferSizes(const Shape &sizes, std::int64_t count)
{
    Shape out = sizes;
    std::int64_t known = 1;
    int unknown = -1;
    for (std::size_t i = 0; i < out.size(); ++i) {
        if (out[i] == -1) {
            checkTensor(unknown < 0, "only one size may be inferred");
            unknown = static_cast<int>(i);
        } else {
            checkTensor(out[i] >= 0, "sizes must not be negative");
            known *= out[i];
        }
    }
    if (unknown >= 0) {
        // For 24 elements, {2, -1, 3} has known = 6 and resolves to 4. A 0 among the other sizes
        // leaves the -1 undetermined, so it is refused, which also prevents a division by zero.
        checkTensor(known > 0 && count % known == 0, "the shape does not fit the element count");
        out[static_cast<std::size_t>(unknown)] = count / known;
    }
    checkTensor(product(out) == count, "the shape does not fit the element count");
    return out;
}

// The fixed seed makes runs repeat the same numbers until manual_seed() is called. Every use of
// the reference has to happen under generatorMutex().
std::mt19937_64 &generator()
{
    static std::mt19937_64 g(0x5eed);
    return g;
}

std::mutex &generatorMutex()
{
    static std::mutex m;
    return m;
}

} // namespace

Tensor Tensor::allocate(const Shape &sizes, ScalarType type)
{
    for (std::int64_t s : sizes)
        checkTensor(s >= 0, "sizes must not be negative");
    const std::size_t bytes = static_cast<std::size_t>(product(sizes)) * elementSize(type);
    void *memory = BufferCache::shared().take(bytes);
    if (!memory)
        throw std::bad_alloc();
    Tensor t;
    // The deleter remembers the byte count, because the block must go back to the cache under the
    // size it was taken with, whatever views have since been made of it.
    t.m_buffer = std::shared_ptr<std::byte>(static_cast<std::byte *>(memory),
                                            [bytes](std::byte *p) { BufferCache::shared().give(p, bytes); });
    t.m_sizes = sizes;
    t.m_strides = contiguousStrides(sizes);
    t.m_type = type;
    return t;
}

// Describes memory the tensor does not allocate. Strides count elements, not bytes. With a null
// keepAlive nothing holds the memory, so the caller must keep it valid for as long as this tensor
// or a view of it is used.
Tensor Tensor::wrap(void *data, const Shape &sizes, const Shape &strides, ScalarType type,
                    std::shared_ptr<const void> keepAlive)
{
    checkTensor(data != nullptr || product(sizes) == 0, "from_blob needs memory");
    checkTensor(sizes.size() == strides.size(), "from_blob needs one stride per size");
    // Gives an empty tensor with null data a non-null address; it has no elements, so these bytes
    // hold no values.
    static std::byte placeholder[64];
    Tensor t;
    t.m_buffer = std::shared_ptr<std::byte>(keepAlive ? std::const_pointer_cast<void>(keepAlive)
                                                      : std::shared_ptr<void>(),
                                            data ? static_cast<std::byte *>(data) : placeholder);
    // An aliasing pointer with no owner is still non-null, so the tensor is defined.
    t.m_sizes = sizes;
    t.m_strides = strides;
    t.m_type = type;
    return t;
}

// Maps a negative axis from the end: with 3 axes, -1 becomes 2. A scalar has no axes, so every d
// throws.
std::int64_t Tensor::axis(std::int64_t d) const
{
    const std::int64_t n = dim();
    const std::int64_t a = d < 0 ? d + n : d;
    if (a < 0 || a >= n)
        failTensor("axis " + std::to_string(d) + " is out of range for " + std::to_string(n) + " axes");
    return a;
}

std::int64_t Tensor::size(std::int64_t d) const
{
    return m_sizes[static_cast<std::size_t>(axis(d))];
}

std::int64_t Tensor::stride(std::int64_t d) const
{
    return m_strides[static_cast<std::size_t>(axis(d))];
}

std::int64_t Tensor::numel() const
{
    return product(m_sizes);
}

bool Tensor::is_contiguous() const
{
    std::int64_t step = 1;
    for (std::size_t i = m_sizes.size(); i-- > 0;) {
        // An axis of size 1 is never stepped along, so its stride does not matter: sizes {3, 1}
        // with strides {1, 7} still count as contiguous.
        if (m_sizes[i] == 1)
            continue;
        if (m_strides[i] != step)
            return false;
        step *= m_sizes[i];
    }
    return true;
}

void *Tensor::data_ptr() const
{
    checkTensor(defined(), "the tensor is undefined");
    return m_buffer.get() + m_offset * static_cast<std::int64_t>(element_size());
}

double Tensor::itemValue() const
{
    checkTensor(defined() && numel() == 1, "item() needs exactly one element");
    return detail::load(data_ptr(), m_type, 0);
}

Tensor Tensor::contiguous() const
{
    // The result may share this tensor's buffer, so a caller that wants to write without touching
    // the original needs clone().
    return is_contiguous() ? *this : clone();
}

Tensor Tensor::clone() const
{
    checkTensor(defined(), "the tensor is undefined");
    Tensor out = allocate(m_sizes, m_type);
    out.copy_(*this);
    return out;
}

Tensor Tensor::to(ScalarType type) const
{
    checkTensor(defined(), "the tensor is undefined");
    // A matching type returns the same buffer, not a copy; otherwise copy_() converts into a new
    // one.
    if (type == m_type)
        return *this;
    Tensor out = allocate(m_sizes, type);
    out.copy_(*this);
    return out;
}

Tensor &Tensor::copy_(const Tensor &source)
{
    checkTensor(defined() && source.defined(), "copy_ needs two defined tensors");
    detail::copyInto(*this, source);
    return *this;
}

Tensor &Tensor::fill_(double value)
{
    checkTensor(defined(), "the tensor is undefined");
    detail::fillWith(*this, value);
    return *this;
}

Tensor &Tensor::add_(const Tensor &other)
{
    // The sum is worked out first and then copied back, so this tensor keeps its buffer and type,
    // and views of the same memory see the change. mul_() does likewise.
    return copy_(*this + other);
}

Tensor &Tensor::add_(double value)
{
    return copy_(*this + value);
}

Tensor &Tensor::mul_(const Tensor &other)
{
    return copy_(*this * other);
}

Tensor &Tensor::mul_(double value)
{
    // Contiguous floats are scaled in place without a temporary. The factor is narrowed to float
    // first, so the product is computed in single precision.
    if (m_type == kFloat && is_contiguous()) {
        float *p = data_ptr<float>();
        const auto v = static_cast<float>(value);
        for (std::int64_t i = 0, n = numel(); i < n; ++i)
            p[i] *= v;
        return *this;
    }
    return copy_(*this * value);
}

Tensor &Tensor::uniform_(double low, double high)
{
    // Draws into a temporary of doubles and lets copy_() handle this tensor's type and strides.
    // The lock covers only the drawing, so the copy does not hold up other threads.
    Tensor values = empty(m_sizes, kDouble);
    double *p = values.data_ptr<double>();
    {
        std::lock_guard lock(generatorMutex());
        std::uniform_real_distribution<double> d(low, high);
        for (std::int64_t i = 0, n = numel(); i < n; ++i)
            p[i] = d(generator());
    }
    return copy_(values);
}

Tensor &Tensor::normal_(double mean, double deviation)
{
    Tensor values = empty(m_sizes, kDouble);
    double *p = values.data_ptr<double>();
    {
        std::lock_guard lock(generatorMutex());
        // A normal distribution may keep a spare value between draws. Being local, it drops that
        // value here, so manual_seed() fully restarts the sequence.
        std::normal_distribution<double> d(mean, deviation);
        for (std::int64_t i = 0, n = numel(); i < n; ++i)
            p[i] = d(generator());
    }
    return copy_(values);
}

Tensor Tensor::view(const Shape &sizes) const
{
    checkTensor(defined(), "the tensor is undefined");
    checkTensor(is_contiguous(), "view() needs a contiguous tensor; use reshape()");
    // Copying the tensor keeps buffer and offset; only sizes and strides are replaced, which is
    // valid because the elements lie in order without gaps.
    Tensor out = *this;
    out.m_sizes = inferSizes(sizes, numel());
    out.m_strides = contiguousStrides(out.m_sizes);
    return out;
}

Tensor Tensor::reshape(const Shape &sizes) const
{
    // Whether the result aliases this tensor depends on its layout: a contiguous one is viewed,
    // any other is copied first.
    return is_contiguous() ? view(sizes) : clone().view(sizes);
}

Tensor Tensor::permute(const Shape &order) const
{
    checkTensor(static_cast<std::int64_t>(order.size()) == dim(), "permute needs one entry per axis");
    Tensor out = *this;
    std::vector<bool> seen(order.size(), false);
    for (std::size_t i = 0; i < order.size(); ++i) {
        // Axes are normalised before the duplicate test, so 2 and -1 count as the same axis of
        // three. Sizes {2, 3, 4} with order {2, 0, 1} become {4, 2, 3}, and strides {12, 4, 1}
        // become {1, 12, 4}.
        const std::int64_t a = axis(order[i]);
        checkTensor(!seen[static_cast<std::size_t>(a)], "permute repeats an axis");
        seen[static_cast<std::size_t>(a)] = true;
        out.m_sizes[i] = m_sizes[static_cast<std::size_t>(a)];
        out.m_strides[i] = m_strides[static_cast<std::size_t>(a)];
    }
    return out;
}

Tensor Tensor::transpose(std::int64_t a, std::int64_t b) const
{
    const auto i = static_cast<std::size_t>(axis(a)), j = static_cast<std::size_t>(axis(b));
    Tensor out = *this;
    std::swap(out.m_sizes[i], out.m_sizes[j]);
    std::swap(out.m_strides[i], out.m_strides[j]);
    return out;
}

Tensor Tensor::unsqueeze(std::int64_t d) const
{
    const std::int64_t n = dim() + 1;
    // A negative position counts against the new number of axes, so -1 appends at the end.
    const std::int64_t a = d < 0 ? d + n : d;
    checkTensor(a >= 0 && a < n, "unsqueeze: axis out of range");
    Tensor out = *this;
    const auto at = static_cast<std::size_t>(a);
    // The stride a packed layout would have at this place: for sizes {3, 4} and strides {4, 1}, a
    // new axis 0 gets 12.
    const std::int64_t stride = at < m_sizes.size() ? m_sizes[at] * m_strides[at] : 1;
    out.m_sizes.insert(out.m_sizes.begin() + a, 1);
    out.m_strides.insert(out.m_strides.begin() + a, stride);
    return out;
}

Tensor Tensor::squeeze(std::int64_t d) const
{
    const std::int64_t a = axis(d);
    if (m_sizes[static_cast<std::size_t>(a)] != 1)
        return *this;
    Tensor out = *this;
    out.m_sizes.erase(out.m_sizes.begin() + a);
    out.m_strides.erase(out.m_strides.begin() + a);
    return out;
}

Tensor Tensor::squeeze() const
{
    Tensor out = *this;
    out.m_sizes.clear();
    out.m_strides.clear();
    for (std::size_t i = 0; i < m_sizes.size(); ++i)
        if (m_sizes[i] != 1) {
            out.m_sizes.push_back(m_sizes[i]);
            out.m_strides.push_back(m_strides[i]);
        }
    return out;
}

Tensor Tensor::slice(std::int64_t d, std::int64_t start, std::int64_t end, std::int64_t step) const
{
    const auto a = static_cast<std::size_t>(axis(d));
    checkTensor(step > 0, "slice needs a positive step");
    const std::int64_t n = m_sizes[a];
    if (start < 0)
        start += n;
    if (end < 0)
        end += n;
    // Out-of-range bounds are trimmed, not refused. On 10 elements a start of -20 becomes -10 and
    // then 0, and an end before start yields an empty slice.
    start = std::clamp<std::int64_t>(start, 0, n);
    end = std::clamp<std::int64_t>(end, start, n);
    Tensor out = *this;
    out.m_offset += start * m_strides[a];
    // Rounds up so that a last partial step still counts: 1 to 8 by 3 gives (7 + 2) / 3 = 3
    // elements, at 1, 4 and 7.
    out.m_sizes[a] = (end - start + step - 1) / step;
    out.m_strides[a] *= step;
    return out;
}

Tensor Tensor::narrow(std::int64_t d, std::int64_t start, std::int64_t length) const
{
    const std::int64_t n = size(d);
    if (start < 0)
        start += n;
    // Unlike slice(), a range that does not fit throws, so the result has exactly `length`
    // entries.
    checkTensor(start >= 0 && length >= 0 && start + length <= n, "narrow: the range is out of bounds");
    return slice(d, start, start + length);
}

Tensor Tensor::select(std::int64_t d, std::int64_t index) const
{
    const auto a = static_cast<std::size_t>(axis(d));
    const std::int64_t n = m_sizes[a];
    if (index < 0)
        index += n;
    if (index < 0 || index >= n)
        failTensor("select: index " + std::to_string(index) + " is out of range");
    Tensor out = *this;
    out.m_offset += index * m_strides[a];
    out.m_sizes.erase(out.m_sizes.begin() + static_cast<std::ptrdiff_t>(a));
    out.m_strides.erase(out.m_strides.begin() + static_cast<std::ptrdiff_t>(a));
    return out;
}

// Only the number of axes is checked. The caller must choose sizes and strides that stay inside
// the buffer, counted from the current offset.
Tensor Tensor::as_strided(const Shape &sizes, const Shape &strides) const
{
    checkTensor(sizes.size() == strides.size(), "as_strided needs one stride per size");
    Tensor out = *this;
    out.m_sizes = sizes;
    out.m_strides = strides;
    return out;
}

Tensor Tensor::expand(const Shape &sizes) const
{
    checkTensor(sizes.size() >= m_sizes.size(), "expand cannot drop axes");
    Tensor out = *this;
    const std::size_t extra = sizes.size() - m_sizes.size();
    out.m_sizes = sizes;
    // Stride 0 makes all indexes of an axis read the same element, which is how repetition works
    // without copying. Sizes {3, 1} with strides {1, 1} expand to {2, 3, 4} with strides {0, 1,
    // 0}. Writing through the result therefore hits shared elements.
    out.m_strides.assign(sizes.size(), 0);
    for (std::size_t i = 0; i < sizes.size(); ++i) {
        if (i < extra)
            continue;
        const std::int64_t own = m_sizes[i - extra];
        // -1 keeps the size of an existing axis.
        if (sizes[i] == -1 || sizes[i] == own) {
            out.m_sizes[i] = own;
            out.m_strides[i] = m_strides[i - extra];
        } else {
            checkTensor(own == 1, "expand: only size-1 axes repeat");
        }
    }
    return out;
}

// Creation ---------------------------------------------------------------------

Tensor empty(const Shape &sizes, ScalarType type)
{
    return Tensor::allocate(sizes, type);
}

Tensor zeros(const Shape &sizes, ScalarType type)
{
    Tensor t = Tensor::allocate(sizes, type);
    // All-zero bytes mean 0 or false in every ScalarType, so no per-type fill is needed.
    std::memset(t.data_ptr(), 0, t.nbytes());
    return t;
}

Tensor ones(const Shape &sizes, ScalarType type)
{
    return full(sizes, 1.0, type);
}

Tensor full(const Shape &sizes, double value, ScalarType type)
{
    Tensor t = Tensor::allocate(sizes, type);
    t.fill_(value);
    return t;
}

Tensor zeros_like(const Tensor &t)
{
    return zeros(t.sizes(), t.scalar_type());
}

Tensor full_like(const Tensor &t, double value)
{
    return full(t.sizes(), value, t.scalar_type());
}

Tensor from_blob(void *data, const Shape &sizes, ScalarType type)
{
    return Tensor::wrap(data, sizes, contiguousStrides(sizes), type, nullptr);
}

Tensor from_blob(void *data, const Shape &sizes, const Shape &strides, ScalarType type)
{
    return Tensor::wrap(data, sizes, strides, type, nullptr);
}

Tensor from_blob(void *data, const Shape &sizes, ScalarType type, std::shared_ptr<const void> keepAlive)
{
    return Tensor::wrap(data, sizes, contiguousStrides(sizes), type, std::move(keepAlive));
}

namespace {

template <class T>
Tensor fromValues(const std::vector<T> &values, ScalarType type)
{
    Tensor t = Tensor::allocate({static_cast<std::int64_t>(values.size())}, type);
    // Values pass through double on the way to store(), which is exact for integers up to 2^53.
    for (std::size_t i = 0; i < values.size(); ++i)
        detail::store(t.data_ptr(), type, static_cast<std::int64_t>(i), static_cast<double>(values[i]));
    return t;
}

} // namespace

Tensor tensor(const std::vector<float> &values, ScalarType type)
{
    return fromValues(values, type);
}

Tensor tensor(const std::vector<double> &values, ScalarType type)
{
    return fromValues(values, type);
}

Tensor tensor(const std::vector<std::int64_t> &values, ScalarType type)
{
    return fromValues(values, type);
}

Tensor tensor(const std::vector<std::int32_t> &values, ScalarType type)
{
    return fromValues(values, type);
}

Tensor tensor(std::initializer_list<int> values, ScalarType type)
{
    return fromValues(std::vector<int>(values), type);
}

Tensor tensor(std::initializer_list<float> values, ScalarType type)
{
    return fromValues(std::vector<float>(values), type);
}

Tensor tensor(std::initializer_list<double> values, ScalarType type)
{
    return fromValues(std::vector<double>(values), type);
}

Tensor arange(std::int64_t end, ScalarType type)
{
    return arange(0, end, type);
}

Tensor arange(std::int64_t start, std::int64_t end, ScalarType type)
{
    // An end at or before start gives an empty tensor instead of a negative size.
    Tensor t = Tensor::allocate({std::max<std::int64_t>(end - start, 0)}, type);
    for (std::int64_t i = 0; i < t.numel(); ++i)
        detail::store(t.data_ptr(), type, i, static_cast<double>(start + i));
    return t;
}

Tensor linspace(double start, double end, std::int64_t steps, ScalarType type)
{
    Tensor t = Tensor::allocate({steps}, type);
    const double step = steps > 1 ? (end - start) / static_cast<double>(steps - 1) : 0.0;
    // The first half is measured from start and the rest back from end, so the last element is
    // exactly end without accumulated rounding. Five steps from 0 to 1 use 0, 0.25 and 0.5, then 1
    // - 0.25 and 1. A single step gives start.
    for (std::int64_t i = 0; i < steps; ++i)
        detail::store(t.data_ptr(), type, i, i < (steps + 1) / 2 ? start + step * static_cast<double>(i)
                                                              : end - step * static_cast<double>(steps - 1 - i));
    return t;
}

void manual_seed(std::uint64_t seed)
{
    std::lock_guard lock(generatorMutex());
    generator().seed(seed);
}

Tensor randn(const Shape &sizes, ScalarType type)
{
    Tensor t = Tensor::allocate(sizes, type);
    t.normal_(0.0, 1.0);
    return t;
}

Tensor rand(const Shape &sizes, ScalarType type)
{
    Tensor t = Tensor::allocate(sizes, type);
    t.uniform_(0.0, 1.0);
    return t;
}

Tensor randint(std::int64_t low, std::int64_t high, const Shape &sizes, ScalarType type)
{
    checkTensor(high > low, "randint needs high > low");
    Tensor t = Tensor::allocate(sizes, type);
    std::lock_guard lock(generatorMutex());
    // The distribution includes both bounds, hence high - 1: randint(0, 10) draws 0 to 9.
    std::uniform_int_distribution<std::int64_t> d(low, high - 1);
    for (std::int64_t i = 0; i < t.numel(); ++i)
        detail::store(t.data_ptr(), type, i, static_cast<double>(d(generator())));
    return t;
}

} // namespace quillo::asr
