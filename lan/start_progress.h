#pragma once
// How far START has come: the lines each register has taken of the PLU table, and the time left as
// the lines sent so far measure it.
#include <QString>
#include <array>
#include <chrono>
#include <optional>

namespace plukora {

inline constexpr int kProgressSlotCount = 6;

// What START shows while it sends: by slot 0 to 5, and the time left for all of it.
struct StartProgress {
    enum class State { Idle, Waiting, Sending, Ended };
    struct Slot {
        State state = State::Idle; // Idle: not ticked; Waiting: its turn has not come
        int taken = 0; // lines the register took so far
        int lines = 0; // the table's lines as the driver counted them; 0 until its run told
    };
    std::array<Slot, kProgressSlotCount> bySlot{};
    // None until some register has taken a line.
    std::optional<std::chrono::milliseconds> timeLeft;
    // Every transfer has ended: START's own lines and "Gata !" follow.
    bool finished = false;
};

// Follows the slots of one START and works out the time left. One register's pace is its lines taken
// over the time since its run began; a slot whose pace is not known yet is given the mean pace of
// those measured. One after another, the time left is the sum of what every slot still has to send;
// side by side, it is the longest of them.
class ProgressTracker {
public:
    using Clock = std::chrono::steady_clock;

    explicit ProgressTracker(bool sideBySide)
        : m_sideBySide(sideBySide)
    {
    }

    void waiting(int slot);
    void started(int slot, Clock::time_point when);
    // The driver's count after a line the register took.
    void taken(int slot, int taken, int lines);
    void ended(int slot);

    StartProgress progress(Clock::time_point now) const;

private:
    struct Lane {
        Clock::time_point start{};
    };
    bool m_sideBySide;
    StartProgress m_progress;
    std::array<Lane, kProgressSlotCount> m_lanes{};
};

// The time left as the window and the command line show it: "0:42", "12:05", "1:02:03".
QString timeLeftText(std::chrono::milliseconds left);

} // namespace plukora
