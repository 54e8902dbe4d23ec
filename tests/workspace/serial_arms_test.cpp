/*
 * Tests the workbench's serial console operations: listing ports, opening a console on a
 * pseudo-terminal or a demo, writing confirmed commands, and closing or cancelling. The fixture
 * replaces the serial setup's port lister with one that reports only the pseudo-terminal, and its
 * sleeper so that demo consoles never finish by themselves. Helpers wrap handle() calls and reduce
 * the shell's recorded events to the "workspace-serial" stream, parsed as JSON. The destructor
 * empties the console slot in its body, which runs before the pty and sleeper members are
 * destroyed.
 */
#include <gtest/gtest.h>

#include <thread>

#include "serial/serial_console.h"
#include "support/pseudo_terminal.h"
#include "support/workbench_fixture.h"

namespace vade {
namespace {

using namespace std::chrono_literals;
using testing::PseudoTerminal;

// Holds every demo pause until the console is stopped, so a demo stays open.
class HeldSleeper final : public Sleeper {
public:
    // Ignores both durations and polls the stop predicate every millisecond, returning false once
    // it holds. Every pause inside a demo therefore lasts until the console shuts down, so a demo
    // session stays connected for the whole test.
    bool sleep_for(std::chrono::milliseconds, const std::function<bool()>& stop, std::chrono::milliseconds) override {
        while (!stop()) std::this_thread::sleep_for(1ms);
        return false;
    }
};

struct SerialArms : ::testing::Test, testing::WorkbenchFixture<> {
    SerialArms() {
        // Starts from the default setup and overrides only the port lister and the sleeper, then
        // hands the shared setup to the shell state where the serial operations look it up.
        auto setup = std::make_shared<SerialSetup>(default_serial_setup());
        // Captures this, so pty.path() is read on each listing; pty is already built here because
        // members are constructed before the constructor body runs.
        setup->list_ports = [this]() -> std::expected<std::vector<SerialPortInfo>, std::string> {
            return std::vector<SerialPortInfo>{{pty.path(), SerialPortKind::unknown}};
        };
        // The setup keeps only the address of the fixture's member.
        setup->sleeper = &held;
        shell.state().manage(setup);
    }
    // The console ends while the port and the sleeper it uses are still here.
    ~SerialArms() override { (void)state.serial_slot.take(); }

    // Opens at 115200 baud and returns the session id. A failed open records a non-fatal failure
    // and yields an empty id, so the test goes on and fails at its own later checks.
    std::string open(const std::string& port) {
        auto r = handle(json{{"operation", "serial_open"}, {"port", port}, {"baud", 115200}});
        EXPECT_TRUE(r) << (r ? "" : r.error());
        return r ? (*r)["session_id"].get<std::string>() : "";
    }
    std::expected<json, std::string> write(const std::string& id, const std::string& text) {
        return handle(json{{"operation", "serial_write"}, {"session_id", id}, {"text", text}});
    }
    std::vector<json> serial_events() const {
        std::vector<json> out;
        for (const auto& e : shell.events())
            if (e.name == "workspace-serial") out.push_back(json::parse(e.payload));
        return out;
    }
    // Re-filters and re-parses the whole sent list every time the shell evaluates the predicate,
    // so the predicate always sees every serial event so far.
    bool wait_for(const std::function<bool(const std::vector<json>&)>& seen) {
        return shell.wait_for_events([&](const std::vector<testing::SentEvent>& sent) {
            std::vector<json> serial;
            for (const auto& e : sent)
                if (e.name == "workspace-serial") serial.push_back(json::parse(e.payload));
            return seen(serial);
        });
    }
    // Only a "closed" status for this id counts; closings of other sessions are ignored.
    static bool closed(const std::vector<json>& events, const std::string& id) {
        for (const auto& e : events)
            if (e["session_id"] == id && e["status"] == "closed") return true;
        return false;
    }

    PseudoTerminal pty;
    HeldSleeper held;
};

// Real ports come before demos. With one pseudo-terminal listed there are four entries, and only
// the first and the last are checked.
TEST_F(SerialArms, ListsThePortsThenTheDemos) {
    auto r = handle(json{{"operation", "serial_ports"}});
    ASSERT_TRUE(r) << r.error();
    ASSERT_EQ(r->size(), 4u);
    EXPECT_EQ((*r)[0], (json{{"description", "Serial"}, {"is_demo", false}, {"name", pty.path()}}));
    EXPECT_EQ((*r)[3], (json{{"description", "Simulação: Exynos — boot completo"}, {"is_demo", true},
                              {"name", "demo:exynos-ok"}}));
}

TEST_F(SerialArms, AConsoleOnAPortSendsItsLinesAndWritesOnlyWhatWasConfirmed) {
    const std::string id = open(pty.path());
    pty.release_port_side();
    // Session ids are 32 characters long; the stale id used below has the same shape so that only
    // its value differs.
    ASSERT_EQ(id.size(), 32u);

    pty.send("U-Boot 2020.01\r\n");
    ASSERT_TRUE(wait_for([&](const auto& events) { return !events.empty(); }));
    const json first = serial_events().front();
    // Re-serialises the raw payload with key order kept, which pins the key order and shows that
    // the trailing "\r\n" is stripped from the reported line.
    EXPECT_EQ(dump_json(ordered_json::parse(shell.events().front().payload)),
              R"({"owner":"tec-1","session_id":")" + id + R"(","lines":["U-Boot 2020.01"],"status":"connected","message":null})");
    EXPECT_EQ(first["owner"], "tec-1");

    // A refused confirmation makes the write fail, and nothing reaches the port within 300 ms.
    shell.scripted_dialogs().push(false);
    EXPECT_FALSE(write(id, "reset"));
    EXPECT_EQ(pty.receive(1, 300ms), "");

    shell.scripted_dialogs().push(true);
    auto wrote = write(id, "printenv");
    ASSERT_TRUE(wrote) << wrote.error();
    EXPECT_EQ(*wrote, json(nullptr));
    // The confirmed command reaches the port with "\r\n" appended. The second dialog asked is the
    // one for this command.
    EXPECT_EQ(pty.receive(10, testing::hang_bound), "printenv\r\n");
    const auto asked = shell.scripted_dialogs().asked();
    ASSERT_EQ(asked.size(), 2u);
    EXPECT_EQ(asked[1].title, "Enviar comando UART");
    EXPECT_EQ(asked[1].text, "Enviar este comando para a porta conectada?\n\nprintenv");

    // The checks come after the answer.
    shell.scripted_dialogs().push(true);
    // Well-formed but unknown id. The dialog count rising to three shows the confirmation was
    // consumed before the id was rejected.
    auto stale = write("0123456789abcdef0123456789abcdef", "printenv");
    ASSERT_FALSE(stale);
    EXPECT_EQ(stale.error(), "A conexão serial foi encerrada.");
    EXPECT_EQ(shell.scripted_dialogs().asked().size(), 3u);

    // Close takes no session id and acts on whatever console is in the slot.
    auto closed_now = handle(json{{"operation", "serial_close"}});
    ASSERT_TRUE(closed_now);
    EXPECT_TRUE(closed(serial_events(), id));   // the reader has ended before the reply
    auto after = write(id, "printenv");
    ASSERT_FALSE(after);
    // With the slot empty, the error differs from the one for a stale id on a live slot.
    EXPECT_EQ(after.error(), "Conecte uma porta serial.");
    // Closing an empty slot still succeeds.
    EXPECT_TRUE(handle(json{{"operation", "serial_close"}}));
}

// The limit is counted in bytes: 4092 'a' plus the two-byte é makes 4094 and passes, while 4093
// plus é makes 4095 and is refused. Empty text, CR, LF and NUL are refused too. A wrong id reports
// the ended-session error instead.
TEST_F(SerialArms, WriteLimitsAndRefusals) {
    const std::string id = open("demo:qualcomm-ufs-fail");
    const std::string e_acute = "\xC3\xA9";
    struct Case {
        std::string session_id;
        std::string text;
        std::optional<std::string_view> error;
    };
    constexpr std::string_view invalid = "Envie um comando de até 4.094 bytes, sem quebra de linha.";
    const Case cases[] = {
        {id, "AT", std::nullopt},
        {id, std::string(4094, 'a'), std::nullopt},
        {id, std::string(4092, 'a') + e_acute, std::nullopt},
        {id, std::string(4095, 'a'), invalid},
        {id, std::string(4093, 'a') + e_acute, invalid},
        {id, "", invalid},
        {id, "a\nb", invalid},
        {id, "a\rb", invalid},
        {id, std::string("a\0b", 3), invalid},
        {"other", "AT", "A conexão serial foi encerrada."},
    };
    for (const auto& c : cases) {
        auto r = write(c.session_id, c.text);
        // Maps the result to an optional error, so a success compares equal to a case's nullopt.
        EXPECT_EQ(r ? std::nullopt : std::optional<std::string>(r.error()), c.error) << c.text.size();
    }
    EXPECT_TRUE(shell.scripted_dialogs().asked().empty());   // a demo is never asked about

    // Another technician can neither write to this console nor close it.
    gate->set(SessionStatus::ready, "tec-2");
    auto foreign = write(id, "AT");
    ASSERT_FALSE(foreign);
    EXPECT_EQ(foreign.error(), "A conexão serial foi encerrada.");
    auto close = handle(json{{"operation", "serial_close"}});
    ASSERT_FALSE(close);
    EXPECT_EQ(close.error(), "Sessão serial indisponível.");
}

TEST_F(SerialArms, OpeningAgainEndsTheConsoleThatWasThere) {
    const std::string first = open("demo:exynos-ok");
    const std::string second = open("demo:mediatek-kernel-panic");
    EXPECT_NE(first, second);
    EXPECT_TRUE(closed(serial_events(), first));
    EXPECT_FALSE(closed(serial_events(), second));

    // The unsupported baud is refused, yet the console already in the slot has been ended, as the
    // close event and the later empty-slot error show.
    auto refused = handle(json{{"operation", "serial_open"}, {"port", "demo:exynos-ok"}, {"baud", 250000}});
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "Velocidade serial não suportada.");
    EXPECT_TRUE(closed(serial_events(), second));
    auto write_after = write(second, "AT");
    ASSERT_FALSE(write_after);
    EXPECT_EQ(write_after.error(), "Conecte uma porta serial.");
}

// Cancel ends the console, and its closing event carries a null message, unlike an unplugged
// board.
TEST_F(SerialArms, CancelEndsTheConsole) {
    const std::string id = open("demo:exynos-ok");
    ASSERT_TRUE(handle(json{{"operation", "cancel"}}));
    EXPECT_TRUE(closed(serial_events(), id));
    EXPECT_EQ(serial_events().back()["message"], nullptr);
    auto r = write(id, "AT");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "Conecte uma porta serial.");
}

TEST_F(SerialArms, AConsoleThatEndedByItselfRefusesWrites) {
    // The board is unplugged; the console stays in its slot, ended.
    const std::string reopened = open(pty.path());
    pty.release_port_side();
    // Closing the board side ends the reader; its last event carries the interruption message.
    pty.close_board();
    ASSERT_TRUE(wait_for([&](const auto& events) { return closed(events, reopened); }));
    EXPECT_EQ(serial_events().back()["message"], "A conexão serial foi interrompida.");
    // Even with the confirmation answered yes, the ended console refuses the write with the
    // ended-session error, not the empty-slot one.
    shell.scripted_dialogs().push(true);
    auto r = write(reopened, "AT");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "A conexão serial foi encerrada.");
}

} // namespace
} // namespace vade
