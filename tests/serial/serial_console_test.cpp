/*
 * Runs serial_open against a pseudo terminal and against the built-in demo replays. Events are
 * collected by EventLog, whose sink the console calls from its own reading side. The tests cover
 * reading lines and writing commands, refusing a second open of a busy port, ending cleanly when
 * the board goes away, refusing bad ports and speeds, replay pacing under a fake clock, and
 * stopping a replay midway. Each test declares the log before the session, so the log outlives
 * every call into its sink.
 */
#include <gtest/gtest.h>
#include <time.h>

#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

#include "serial/serial_console.h"
#include "support/fake_clock.h"
#include "support/hang_bound.h"
#include "support/pseudo_terminal.h"

namespace vade {
namespace {

using namespace std::chrono_literals;
using testing::PseudoTerminal;

// Collects every event under a mutex; the condition variable wakes the test thread waiting for
// lines or for the close.
class EventLog {
public:
    SerialEventSink sink() {
        // Captures this, so the log must outlive any session that was given this sink.
        return [this](const SerialEvent& e) {
            std::lock_guard lock(mu_);
            events_.push_back(e);
            cv_.notify_all();
        };
    }
    // Waits for the closing event; false only when a hang met the bound.
    bool wait_closed(std::chrono::milliseconds wait = testing::hang_bound) {
        std::unique_lock lock(mu_);
        return cv_.wait_for(lock, wait, [&] { return !events_.empty() && events_.back().closed; });
    }
    bool wait_lines(std::size_t n, std::chrono::milliseconds wait = testing::hang_bound) {
        std::unique_lock lock(mu_);
        // Counts lines across all events, because one read may arrive split over several batches
        // or joined into one.
        return cv_.wait_for(lock, wait, [&] { return all_lines_locked().size() >= n; });
    }
    std::vector<SerialEvent> events() const {
        std::lock_guard lock(mu_);
        return events_;
    }
    std::vector<std::string> all_lines() const {
        std::lock_guard lock(mu_);
        return all_lines_locked();
    }

private:
    // The caller must already hold mu_.
    std::vector<std::string> all_lines_locked() const {
        std::vector<std::string> out;
        for (const auto& e : events_) out.insert(out.end(), e.lines.begin(), e.lines.end());
        return out;
    }
    // Mutable so the const readers can lock it.
    mutable std::mutex mu_;
    std::condition_variable cv_;
    std::vector<SerialEvent> events_;
};

// Replaces port discovery with a fixed list. The refusals test shows that a port not on this list
// is reported as unavailable.
SerialSetup setup_listing(std::vector<std::string> names) {
    SerialSetup setup = default_serial_setup();
    setup.list_ports = [names]() -> std::expected<std::vector<SerialPortInfo>, std::string> {
        std::vector<SerialPortInfo> out;
        for (const auto& n : names) out.push_back({n, SerialPortKind::unknown});
        return out;
    };
    return setup;
}

// CPU time of the whole process, across all threads, so a reader stuck retrying after an unplug
// would show up here.
std::chrono::nanoseconds process_cpu_time() {
    timespec ts{};
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return std::chrono::seconds(ts.tv_sec) + std::chrono::nanoseconds(ts.tv_nsec);
}

// A view over the string's bytes with no copy; the string must outlive the span.
std::span<const std::uint8_t> bytes_of(std::string_view s) {
    return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

TEST(SerialConsole, ReadsLinesWritesCommandsAndHoldsThePortAlone) {
    PseudoTerminal pty;
    EventLog log;
    const SerialSetup setup = setup_listing({pty.path()});
    auto session = serial_open(setup, "tec-1", pty.path(), 115200, log.sink());
    ASSERT_TRUE(session) << session.error();
    pty.release_port_side();
    EXPECT_EQ((*session)->id.size(), 32u);
    EXPECT_FALSE((*session)->state->demo);

    // "world" is split over two writes; the assembler has to join it back into one line.
    pty.send("hello\r\nwor");
    pty.send("ld\n");
    ASSERT_TRUE(log.wait_lines(2));
    EXPECT_EQ(log.all_lines(), (std::vector<std::string>{"hello", "world"}));
    for (const auto& e : log.events()) {
        EXPECT_EQ(e.owner, "tec-1");
        EXPECT_EQ(e.session_id, (*session)->id);
        EXPECT_FALSE(e.closed);
    }

    // The test passes only if the outer result is set and the lambda's write and flush both
    // succeeded.
    auto wrote = (*session)->state->writer.with([](std::optional<std::unique_ptr<SerialPortWriter>>& writer) {
        return (*writer)->write_all(bytes_of("AT\r\n")).has_value() && (*writer)->flush().has_value();
    });
    ASSERT_TRUE(wrote && *wrote);
    EXPECT_EQ(pty.receive(4, testing::hang_bound), "AT\r\n");

    EventLog other;
    // Same port, still held by the first session, so this open must fail.
    auto second = serial_open(setup, "tec-2", pty.path(), 115200, other.sink());
    ASSERT_FALSE(second);
    EXPECT_EQ(second.error(), "Não foi possível abrir a porta. Confira se outro programa está usando a conexão.");

    session->reset();   // the last release stops the reader and waits for it
    const auto events = log.events();
    ASSERT_FALSE(events.empty());
    EXPECT_TRUE(events.back().closed);
    EXPECT_EQ(events.back().message, std::nullopt);
    // The closing event serializes with status closed and an explicit null message.
    EXPECT_EQ(dump_json(serial_event_json(events.back())).find(R"("status":"closed","message":null})") !=
                  std::string::npos,
              true);

    // Closed, the port is free again.
    auto again = serial_open(setup, "tec-2", pty.path(), 115200, other.sink());
    EXPECT_TRUE(again) << (again ? "" : again.error());
}

TEST(SerialConsole, AnUnpluggedBoardEndsTheConsoleWithoutSpinning) {
    PseudoTerminal pty;
    EventLog log;
    // A second speed, 921600, is also accepted for a real port.
    auto session = serial_open(setup_listing({pty.path()}), "tec-1", pty.path(), 921600, log.sink());
    ASSERT_TRUE(session) << session.error();
    pty.release_port_side();

    // "unfinished" has no LF; it should still arrive as a line when the console ends.
    pty.send("last words\nunfinished");
    ASSERT_TRUE(log.wait_lines(1));
    // Measured from just before the unplug, so the reading done earlier is not counted.
    const auto cpu_before = process_cpu_time();
    pty.close_board();
    ASSERT_TRUE(log.wait_closed());
    // A two-second window after the close; staying under 300 ms of CPU means the reader did not
    // keep looping on a dead port.
    std::this_thread::sleep_for(2s);
    const auto cpu_spent = process_cpu_time() - cpu_before;
    EXPECT_LT(cpu_spent, 300ms);

    const auto events = log.events();
    EXPECT_EQ(events.back().message, "A conexão serial foi interrompida.");
    EXPECT_EQ(log.all_lines(), (std::vector<std::string>{"last words", "unfinished"}));
    // The unplug raises the session's cancel flag without any call from the test.
    EXPECT_TRUE((*session)->cancel.raised());
}

TEST(SerialConsole, RefusesWhatCannotBeOpened) {
    PseudoTerminal pty;
    const SerialSetup setup = setup_listing({pty.path()});
    // The upper-case path is not on the listing, so the name match is case-sensitive.
    std::string upper = pty.path();
    for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    struct Case {
        std::string port;
        std::uint32_t baud;
        std::string_view error;
    };
    // Speed is checked even for a demo: baud 0 fails before its name is looked at. Demo names must
    // match exactly and in lower case. Plain "demo" without a colon is treated as an ordinary port
    // and refused as unavailable.
    const Case cases[] = {
        {pty.path(), 74880, "Velocidade serial não suportada."},
        {pty.path(), 250000, "Velocidade serial não suportada."},
        {"demo:exynos-ok", 0, "Velocidade serial não suportada."},
        {"demo:", 115200, "Simulação UART não encontrada."},
        {"demo:exynos", 115200, "Simulação UART não encontrada."},
        {"demo:EXYNOS-OK", 115200, "Simulação UART não encontrada."},
        {"demo", 115200, "A porta serial não está disponível."},
        {upper, 115200, "A porta serial não está disponível."},
        {"/dev/null", 115200, "A porta serial não está disponível."},
    };
    EventLog log;
    for (const auto& c : cases) {
        auto opened = serial_open(setup, "tec-1", c.port, c.baud, log.sink());
        ASSERT_FALSE(opened) << c.port << " " << c.baud;
        EXPECT_EQ(opened.error(), c.error) << c.port << " " << c.baud;
    }
    // Refused opens never call the sink.
    EXPECT_TRUE(log.events().empty());

    SerialSetup failing = setup;
    // A failing listing has its own message, separate from an unavailable port.
    failing.list_ports = [] { return std::expected<std::vector<SerialPortInfo>, std::string>(std::unexpected("x")); };
    auto unlisted = serial_open(failing, "tec-1", pty.path(), 115200, log.sink());
    ASSERT_FALSE(unlisted);
    EXPECT_EQ(unlisted.error(), "Não foi possível consultar as portas seriais.");

    // The highest speed tried, 3000000, is accepted while 74880 and 250000 are not.
    auto fastest = serial_open(setup, "tec-1", pty.path(), 3000000, log.sink());
    EXPECT_TRUE(fastest) << (fastest ? "" : fastest.error());
}

TEST(SerialConsole, ADemoReplaysItsLogAtItsPace) {
    testing::FakeClock clock;
    testing::FakeSleeper sleeper(clock);
    SerialSetup setup = setup_listing({});
    setup.clock = &clock;
    setup.sleeper = &sleeper;
    EventLog log;
    auto session = serial_open(setup, "tec-1", "demo:exynos-ok", 115200, log.sink());
    ASSERT_TRUE(session) << session.error();
    EXPECT_TRUE((*session)->state->demo);
    ASSERT_TRUE(log.wait_closed());

    const auto events = log.events();
    // 24 events: the demo log's 23 lines, one per event, followed by the closing event.
    ASSERT_EQ(events.size(), 24u);
    for (std::size_t i = 0; i < 23; ++i) {
        EXPECT_EQ(events[i].lines.size(), 1u);
        EXPECT_FALSE(events[i].closed);
    }
    EXPECT_EQ(events[0].lines[0], "BL1 start: exynos9611 rev 1.1");
    EXPECT_EQ(events[22].lines[0], "[   21.004577] init: processing action (sys.boot_completed=1)");
    EXPECT_TRUE(events[23].lines.empty());
    EXPECT_EQ(events[23].message, "Simulação concluída. Nenhum hardware envolvido.");
    // One paced 60 ms pause per replayed line, taken on the fake clock, so the test does not
    // really wait.
    EXPECT_EQ(sleeper.slept(), std::vector<std::chrono::milliseconds>(23, 60ms));
    EXPECT_TRUE((*session)->cancel.raised());
}

// Lets a number of pauses pass, then holds the next until the replay is stopped.
class GateSleeper final : public Sleeper {
public:
    explicit GateSleeper(int free) : free_(free) {}
    // The first free_ calls return true at once. After that, the call polls stop every millisecond
    // and returns false when it fires.
    bool sleep_for(std::chrono::milliseconds, const std::function<bool()>& stop, std::chrono::milliseconds) override {
        if (free_-- > 0) return true;
        while (!stop()) std::this_thread::sleep_for(1ms);
        return false;
    }

private:
    std::atomic<int> free_;
};

TEST(SerialConsole, ADemoStoppedMidwayClosesWithoutAMessage) {
    // Five pauses pass freely, so the replay stalls after its first few lines.
    GateSleeper sleeper(5);
    SerialSetup setup = setup_listing({});
    setup.sleeper = &sleeper;
    EventLog log;
    auto session = serial_open(setup, "tec-1", "demo:mediatek-kernel-panic", 115200, log.sink());
    ASSERT_TRUE(session);
    ASSERT_TRUE(log.wait_lines(5));
    (*session)->stop();
    ASSERT_TRUE(log.wait_closed());
    const auto events = log.events();
    // Five line events and the closing event. A replay stopped by stop() closes with no message,
    // unlike a demo that runs to its end.
    EXPECT_EQ(events.size(), 6u);
    EXPECT_EQ(events.back().message, std::nullopt);
}

} // namespace
} // namespace vade
