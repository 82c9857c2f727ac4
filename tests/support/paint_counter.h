#pragma once
// Counts the paint events a widget receives, to show that a change was painted before a handler went on.
#include <QEvent>
#include <QObject>
#include <QWidget>

namespace plukora::test {

class PaintCounter : public QObject {
public:
    explicit PaintCounter(QWidget* widget)
        : QObject(widget)
    {
        widget->installEventFilter(this);
    }
    int count = 0;

protected:
    bool eventFilter(QObject*, QEvent* event) override
    {
        count += event->type() == QEvent::Paint;
        return false;
    }
};

} // namespace plukora::test
