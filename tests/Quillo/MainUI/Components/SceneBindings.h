/*
 * Each property keeps its value in a private member and announces changes through its own signal,
 * so the scene follows writes from the tests and the tests can read back what a control wrote. The
 * threshold alone has an explicit setter, because its writes are counted.
 */
#pragma once
// The caller's values that the scene's controls show and write: four flags,
// a speech threshold whose writes are counted, a click count and a text.
#include <QObject>
#include <QString>

namespace quillo::mainui::components {

class SceneBindings : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool first MEMBER m_first NOTIFY firstChanged)
    Q_PROPERTY(bool second MEMBER m_second NOTIFY secondChanged)
    Q_PROPERTY(bool third MEMBER m_third NOTIFY thirdChanged)
    Q_PROPERTY(bool fourth MEMBER m_fourth NOTIFY fourthChanged)
    Q_PROPERTY(double threshold READ threshold WRITE setThreshold NOTIFY thresholdChanged)
    Q_PROPERTY(int clicks MEMBER m_clicks NOTIFY clicksChanged)
    Q_PROPERTY(QString label MEMBER m_label NOTIFY labelChanged)

public:
    double threshold() const { return m_threshold; }
    void setThreshold(double value)
    {
        // Counted before the comparison, so repeating the current value adds a write but emits
        // nothing: going from -45 to -10 twice gives two writes and one signal.
        ++m_thresholdWrites;
        if (m_threshold == value)
            return;
        m_threshold = value;
        Q_EMIT thresholdChanged();
    }
    int thresholdWrites() const { return m_thresholdWrites; }

Q_SIGNALS:
    void firstChanged();
    void secondChanged();
    void thirdChanged();
    void fourthChanged();
    void thresholdChanged();
    void clicksChanged();
    void labelChanged();

private:
    bool m_first = true;
    bool m_second = false;
    bool m_third = true;
    bool m_fourth = false;
    double m_threshold = -42;
    int m_thresholdWrites = 0;
    int m_clicks = 0;
    QString m_label = QStringLiteral("Custom");
};

} // namespace quillo::mainui::components
