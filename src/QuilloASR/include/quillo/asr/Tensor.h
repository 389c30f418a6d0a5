#pragma once
// The network's n-dimensional arrays: a typed view (sizes, strides and an
// offset) over a shared buffer, on the CPU. Views (slice, narrow, permute,
// transpose, select, view) share the buffer; clone, contiguous over a
// non-contiguous view, and every computation make a new one. A buffer may
// also be memory the tensor does not own (from_blob), kept alive by a handle.
// A tensor is a value: copies share the buffer, so writing through one is
// seen through the others. Not thread-safe for writes to a shared buffer;
// reading from several threads is. Failures throw TensorError.
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace quillo::asr {

using Shape = std::vector<std::int64_t>;

enum class ScalarType : std::uint8_t { Byte, Char, Short, Int, Long, Half, Float, Double, Bool, BFloat16 };
inline constexpr ScalarType kByte = ScalarType::Byte;
inline constexpr ScalarType kChar = ScalarType::Char;
inline constexpr ScalarType kShort = ScalarType::Short;
inline constexpr ScalarType kInt = ScalarType::Int;
inline constexpr ScalarType kLong = ScalarType::Long;
inline constexpr ScalarType kHalf = ScalarType::Half;
inline constexpr ScalarType kFloat = ScalarType::Float;
inline constexpr ScalarType kDouble = ScalarType::Double;
inline constexpr ScalarType kBool = ScalarType::Bool;
inline constexpr ScalarType kBFloat16 = ScalarType::BFloat16;

std::size_t elementSize(ScalarType type);
bool isFloatingType(ScalarType type);
const char *typeName(ScalarType type);

// A broken precondition of a tensor operation (shapes, types, indices).
class TensorError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Throws TensorError with the message unless the condition holds. The
// checks sit on every access to a tensor's shape, so a message of several
// parts is made only once a check fails (see failTensor).
void checkTensor(bool condition, const char *message);
void checkTensor(bool condition, const std::string &message);
[[noreturn]] void failTensor(const std::string &message);

// IEEE half and bfloat16 bits to float and back (round to nearest even).
float halfToFloat(std::uint16_t bits);
std::uint16_t floatToHalf(float value);
float bfloat16ToFloat(std::uint16_t bits);
std::uint16_t floatToBfloat16(float value);

class Tensor {
public:
    Tensor() = default;

    // A new, uninitialised buffer of this shape (row-major).
    static Tensor allocate(const Shape &sizes, ScalarType type);
    // A view of memory the tensor does not own; `keepAlive` (may be null) is
    // held as long as any view of the buffer lives.
    static Tensor wrap(void *data, const Shape &sizes, const Shape &strides, ScalarType type,
                       std::shared_ptr<const void> keepAlive);

    bool defined() const { return m_buffer != nullptr; }
    std::int64_t dim() const { return static_cast<std::int64_t>(m_sizes.size()); }
    std::int64_t size(std::int64_t d) const;
    std::int64_t stride(std::int64_t d) const;
    const Shape &sizes() const { return m_sizes; }
    const Shape &strides() const { return m_strides; }
    std::int64_t numel() const;
    ScalarType scalar_type() const { return m_type; }
    std::size_t element_size() const { return elementSize(m_type); }
    std::size_t nbytes() const { return static_cast<std::size_t>(numel()) * element_size(); }
    bool is_contiguous() const;

    void *data_ptr() const;
    template <class T>
    T *data_ptr() const
    {
        checkTensor(defined() && sizeof(T) == element_size(), "data_ptr: the element type does not match");
        return static_cast<T *>(data_ptr());
    }
    // The one element's value (numel() == 1).
    template <class T>
    T item() const
    {
        return static_cast<T>(itemValue());
    }
    double itemValue() const;

    // Copies and conversions.
    Tensor contiguous() const;
    Tensor clone() const;
    Tensor to(ScalarType type) const; // *this when already of that type
    Tensor &copy_(const Tensor &source); // broadcasts and converts the source
    Tensor &fill_(double value);
    Tensor &zero_() { return fill_(0.0); }
    // Assigning a value to a view (t[i][j] = v) fills it.
    Tensor &operator=(double value) && { return fill_(value); }
    Tensor &add_(const Tensor &other);
    Tensor &add_(double value);
    Tensor &sub_(double value) { return add_(-value); }
    Tensor &mul_(const Tensor &other);
    Tensor &mul_(double value);
    Tensor &uniform_(double low, double high);
    Tensor &normal_(double mean, double deviation);

    // Views (no copy); negative axes and indices count from the end.
    Tensor view(const Shape &sizes) const;    // a contiguous tensor in another shape; one size may be -1
    Tensor reshape(const Shape &sizes) const; // view when contiguous, else a copy
    Tensor permute(const Shape &order) const;
    Tensor transpose(std::int64_t a, std::int64_t b) const;
    Tensor t() const { return transpose(0, 1); }
    Tensor unsqueeze(std::int64_t d) const;
    Tensor squeeze(std::int64_t d) const;
    Tensor squeeze() const;
    Tensor flatten() const { return reshape({-1}); }
    Tensor slice(std::int64_t d, std::int64_t start, std::int64_t end, std::int64_t step = 1) const; // clamped
    Tensor slice(std::int64_t d, std::int64_t start) const { return slice(d, start, size(d)); }
    Tensor narrow(std::int64_t d, std::int64_t start, std::int64_t length) const;
    Tensor select(std::int64_t d, std::int64_t index) const;
    Tensor operator[](std::int64_t index) const { return select(0, index); }
    Tensor as_strided(const Shape &sizes, const Shape &strides) const;
    Tensor expand(const Shape &sizes) const; // size-1 axes repeated without a copy

    // Element-wise and reductions (new tensors).
    Tensor pow(double exponent) const;
    Tensor abs() const;
    Tensor exp() const;
    Tensor log() const;
    Tensor log10() const;
    Tensor sin() const;
    Tensor cos() const;
    Tensor sqrt() const;
    Tensor clamp_min(double low) const;
    Tensor clamp(double low, double high) const;
    Tensor eq(double value) const;
    Tensor triu(std::int64_t diagonal) const; // of a 2-dimensional tensor
    Tensor masked_fill(const Tensor &mask, double value) const;
    Tensor index_select(std::int64_t d, const Tensor &indices) const;
    Tensor cumsum(std::int64_t d) const; // of a 1-dimensional tensor
    Tensor max() const;                  // 0-dimensional
    Tensor min() const;
    Tensor sum() const;
    Tensor sum(std::int64_t d, bool keepDim = false) const;
    Tensor mean() const;
    Tensor mean(std::int64_t d, bool keepDim = false) const;
    Tensor argmax() const; // of the flattened tensor, Long
    Tensor any() const;    // Bool
    Tensor all() const;

private:
    std::shared_ptr<std::byte> m_buffer; // start of the buffer
    std::int64_t m_offset = 0;           // in elements
    Shape m_sizes, m_strides;
    ScalarType m_type = kFloat;

    std::int64_t axis(std::int64_t d) const;
};

// Creation.
Tensor empty(const Shape &sizes, ScalarType type = kFloat);
Tensor zeros(const Shape &sizes, ScalarType type = kFloat);
Tensor ones(const Shape &sizes, ScalarType type = kFloat);
Tensor full(const Shape &sizes, double value, ScalarType type = kFloat);
Tensor zeros_like(const Tensor &t);
Tensor full_like(const Tensor &t, double value);
Tensor from_blob(void *data, const Shape &sizes, ScalarType type = kFloat);
Tensor from_blob(void *data, const Shape &sizes, const Shape &strides, ScalarType type = kFloat);
Tensor from_blob(void *data, const Shape &sizes, ScalarType type, std::shared_ptr<const void> keepAlive);
Tensor tensor(const std::vector<float> &values, ScalarType type = kFloat);
Tensor tensor(const std::vector<double> &values, ScalarType type = kDouble);
Tensor tensor(const std::vector<std::int64_t> &values, ScalarType type = kLong);
Tensor tensor(const std::vector<std::int32_t> &values, ScalarType type = kInt);
Tensor tensor(std::initializer_list<int> values, ScalarType type = kLong);
Tensor tensor(std::initializer_list<float> values, ScalarType type = kFloat);
Tensor tensor(std::initializer_list<double> values, ScalarType type = kDouble);
Tensor arange(std::int64_t end, ScalarType type = kLong);
Tensor arange(std::int64_t start, std::int64_t end, ScalarType type = kLong);
Tensor linspace(double start, double end, std::int64_t steps, ScalarType type = kFloat);

// Pseudo-random values from one process-wide generator (for initialising
// parameters a file lacks, and for tests).
void manual_seed(std::uint64_t seed);
Tensor randn(const Shape &sizes, ScalarType type = kFloat);
Tensor rand(const Shape &sizes, ScalarType type = kFloat);
Tensor randint(std::int64_t low, std::int64_t high, const Shape &sizes, ScalarType type = kLong);

// Arithmetic with broadcasting (NumPy rules) and type promotion.
Tensor operator+(const Tensor &a, const Tensor &b);
Tensor operator-(const Tensor &a, const Tensor &b);
Tensor operator*(const Tensor &a, const Tensor &b);
Tensor operator/(const Tensor &a, const Tensor &b);
Tensor operator+(const Tensor &a, double b);
Tensor operator-(const Tensor &a, double b);
Tensor operator*(const Tensor &a, double b);
Tensor operator/(const Tensor &a, double b);
Tensor operator+(double a, const Tensor &b);
Tensor operator-(double a, const Tensor &b);
Tensor operator*(double a, const Tensor &b);
Tensor operator-(const Tensor &a);
Tensor maximum(const Tensor &a, const Tensor &b);
Tensor where(const Tensor &condition, const Tensor &a, const Tensor &b);

Tensor exp(const Tensor &x);
Tensor log(const Tensor &x);
Tensor sin(const Tensor &x);
Tensor cos(const Tensor &x);
Tensor sqrt(const Tensor &x);
Tensor rsqrt(const Tensor &x);
Tensor silu(const Tensor &x);
Tensor gelu(const Tensor &x); // exact: x * 0.5 * (1 + erf(x / sqrt(2)))
Tensor softmax(const Tensor &x, std::int64_t d);
Tensor layer_norm(const Tensor &x, const Shape &normalized, const Tensor &weight, const Tensor &bias, double eps);

// [..., M, K] times [..., K, N] (batch axes broadcast; 1-dimensional
// operands as in NumPy), float32 through BLAS where it is present.
Tensor matmul(const Tensor &a, const Tensor &b);
Tensor mm(const Tensor &a, const Tensor &b);
Tensor outer(const Tensor &a, const Tensor &b);
Tensor cat(const std::vector<Tensor> &pieces, std::int64_t d = 0);
Tensor embedding(const Tensor &weight, const Tensor &ids);
// Pads the last axis with zeros: {left, right}.
Tensor constant_pad_nd(const Tensor &x, const Shape &padding);
// x [N, C, H, W], weight [O, C, k, k], bias [O] or undefined.
Tensor conv2d(const Tensor &x, const Tensor &weight, const Tensor &bias, const Shape &stride, const Shape &padding);

// |a - b| <= atol + rtol * |b| everywhere (shapes broadcast; NaN never close).
bool allclose(const Tensor &a, const Tensor &b, double rtol = 1e-5, double atol = 1e-8);
// Same sizes and the same values.
bool equal(const Tensor &a, const Tensor &b);

} // namespace quillo::asr
