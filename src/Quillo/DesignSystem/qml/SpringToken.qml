// A spring given as a response (seconds per oscillation of the undamped
// spring) and a damping fraction (1 = critically damped, no overshoot), with
// the matching parameters of Qt's SpringAnimation. That animation steps every
// 16 ms as  v += spring * (target - x) - damping * v;  x += v * 0.016  (mass 1).
// The two numbers are chosen so that this step has the same poles as the
// continuous spring sampled every 16 ms: with w = 2 pi / response,
// r = exp(-dampingFraction * w * 0.016) and wd = w * sqrt(1 - dampingFraction^2),
//     damping = 1 - r^2,   spring = (2 - damping - 2 r cos(wd * 0.016)) / 0.016.
// The motion then decays at the spring's own rate, and never overshoots when
// the damping fraction is 1.
import QtQml
import QtQuick

QtObject {
    required property real response
    required property real dampingFraction

    readonly property real step: 0.016
    readonly property real omega: 2 * Math.PI / response
    readonly property real decay: Math.exp(-dampingFraction * omega * step)
    readonly property real damping: 1 - decay * decay
    readonly property real spring: (2 - damping - 2 * decay
                                    * Math.cos(omega * Math.sqrt(Math.max(0, 1 - dampingFraction * dampingFraction)) * step))
                                   / step
    readonly property real mass: 1
}
