#pragma once
// Answers modal dialogs with the keyboard from inside their own event loops, one step per dialog as
// it comes up, in order. A step that does not come within the deadline fails the test and closes
// whatever modal dialog is left, so a test never hangs on an unanswered dialog.
#include <QApplication>
#include <QDialog>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>

#include <deque>
#include <functional>

namespace plukora::test {

class ModalKeys {
public:
    using Action = std::function<void(QWidget* modal)>;

    explicit ModalKeys(int deadlineMs = 30'000)
        : m_deadlineMs(deadlineMs)
    {
        m_timer.setInterval(10);
        QObject::connect(&m_timer, &QTimer::timeout, [this] { poll(); });
    }
    ~ModalKeys() { EXPECT_TRUE(m_steps.empty()) << m_steps.size() << " dialog step(s) never came"; }

    // The folder picker is up: select its path field's text, type `path` and press Enter.
    ModalKeys& typeFolder(const QString& path)
    {
        return then(false, [path](QWidget* picker) {
            auto* field = picker->findChild<QLineEdit*>(QStringLiteral("folderPath"));
            ASSERT_NE(field, nullptr);
            // The field holds the picker's focus; offscreen no window becomes active, so the keys go
            // to the field itself.
            ASSERT_EQ(picker->focusWidget(), field);
            QTest::keyClick(field, Qt::Key_A, Qt::ControlModifier);
            QTest::keyClick(field, Qt::Key_Backspace);
            QTest::keyClicks(field, path);
            QTest::keyClick(field, Qt::Key_Return);
        });
    }
    // A question box is up: record its text and press `key` ('Y', 'N', Return, Escape).
    ModalKeys& answer(Qt::Key key, QString* text = nullptr)
    {
        return then(true, [key, text](QWidget* box) {
            if (text)
                *text = static_cast<QMessageBox*>(box)->text();
            QTest::keyClick(box, key);
        });
    }
    // The folder picker is up: do anything with it.
    ModalKeys& onPicker(Action action) { return then(false, std::move(action)); }

    // Starts watching; call before the code that opens the first dialog.
    void start()
    {
        m_clock.start();
        m_timer.start();
    }

private:
    struct Step {
        bool messageBox;
        Action action;
    };

    ModalKeys& then(bool messageBox, Action action)
    {
        m_steps.push_back({messageBox, std::move(action)});
        return *this;
    }

    void poll()
    {
        if (m_steps.empty()) {
            m_timer.stop();
            return;
        }
        if (m_clock.elapsed() > m_deadlineMs) {
            ADD_FAILURE() << "no dialog came up for the next step";
            m_steps.clear();
            m_timer.stop();
            while (auto* modal = qobject_cast<QDialog*>(QApplication::activeModalWidget()))
                modal->reject();
            return;
        }
        QWidget* modal = QApplication::activeModalWidget();
        // Wait for the kind of dialog the step expects; a question that was answered may stay up a
        // moment while its button animates, and is not answered twice.
        if (!modal || !modal->isVisible())
            return;
        auto* box = qobject_cast<QMessageBox*>(modal);
        if ((box != nullptr) != m_steps.front().messageBox || (box && box == m_lastAnswered))
            return;
        Step step = std::move(m_steps.front());
        m_steps.pop_front();
        if (box)
            m_lastAnswered = box;
        // Keys that open a further dialog run its event loop inside the action. A timer does not fire
        // again while its own handler runs, so the action leaves this one free to watch for the next.
        QPointer<QWidget> target = modal;
        QMetaObject::invokeMethod(
            &m_timer,
            [target, action = std::move(step.action)] {
                if (target)
                    action(target);
            },
            Qt::QueuedConnection);
    }

    int m_deadlineMs;
    QTimer m_timer;
    QElapsedTimer m_clock;
    std::deque<Step> m_steps;
    QPointer<QMessageBox> m_lastAnswered;
};

} // namespace plukora::test
