#pragma once
// A square convolution over channels-last arrays whose every output is one
// chain of fused multiply-adds in the order of its field (kernel row, kernel
// column, input channel), started from zero, then the bias (and the GELU).
// So an output is the same, bit for bit, whichever other outputs are
// computed with it: the columns (time steps) of an array can be made a few
// at a time as their inputs arrive. Read-only once made; any thread.
#include <cstdint>

namespace quillo::asr {

class ColumnConvolution {
public:
    ColumnConvolution() = default;
    // weight [outputs, size, size, inputs] (as stored), bias [outputs]: read
    // where they are, so they must outlive this.
    ColumnConvolution(const float *weight, const float *bias, std::int64_t inputs, std::int64_t outputs,
                      std::int64_t size, std::int64_t stride, std::int64_t padding);

    // An array of `batch` items of height x width positions of `channels`
    // values, item-major, then row by row; a row holds `pitch` positions
    // from column `offset` on (the columns an array holds, of the width it
    // has: only those are read or written).
    struct Array {
        float *data = nullptr;
        std::int64_t batch = 1, height = 1, width = 1, pitch = 1, offset = 0;
    };

    // Output columns [first, end) of y from x (x.data read only; zeros
    // outside x's height and width), every other value of y left as it is.
    // y's height and width must be those the convolution gives for x.
    void columns(const Array &x, std::int64_t first, std::int64_t end, bool gelu, const Array &y) const;

    std::int64_t outputSize(std::int64_t size) const { return (size + 2 * m_padding - m_size) / m_stride + 1; }
    std::int64_t outputs() const { return m_outputs; }
    bool empty() const { return m_weight == nullptr; }

private:
    std::int64_t m_inputs = 0, m_outputs = 0, m_size = 3, m_stride = 2, m_padding = 1;
    std::int64_t m_field = 0; // size * size * inputs
    const float *m_weight = nullptr, *m_bias = nullptr;
};

} // namespace quillo::asr
