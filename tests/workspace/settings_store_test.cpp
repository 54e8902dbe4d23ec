/*
 * Checks that settings are saved as a single row in the workspace store's preferences table and
 * read back by load_settings. The fixture gives each test a scoped local app data directory and
 * the workspace folder of technician tec-1. Its helpers open their own connection to read or
 * overwrite row 1, so tests can compare the exact stored text and plant broken rows. The cases
 * cover a first load, a byte-exact round trip, refused saves, corrupted or non-text rows, and a
 * database file that cannot be opened.
 */
#include "workspace/settings_store.h"

#include <fstream>
#include <gtest/gtest.h>

#include "records/store.h"
#include "support/scoped_local_app_data.h"

namespace vade {
namespace {

class SettingsStoreTest : public ::testing::Test {
protected:
    // Members are initialised in declaration order, so the scoped app data is in place before
    // folder's initialiser runs; swapping the two lines would resolve the folder outside it.
    testing::ScopedLocalAppData data;
    std::filesystem::path folder = *technician_workspace_dir("tec-1");

    // Reads row 1 over a fresh connection, so the result is the raw stored text rather than a
    // reparsed value. A column that is not text yields the placeholder, which makes the comparison
    // fail instead of throwing.
    std::string stored_row() {
        auto db = open_workspace_store(folder);
        auto st = db->prepare("SELECT value FROM preferences WHERE id=1");
        EXPECT_TRUE(*st->step());
        return st->column_text(0).value_or("<not text>");
    }
    // INSERT OR REPLACE writes row 1 whether or not it exists, so each case of the corrupted-row
    // loop overwrites the previous one.
    void write_row(std::string_view raw) {
        auto db = open_workspace_store(folder);
        auto st = db->prepare("INSERT OR REPLACE INTO preferences(id,value) VALUES(1,?1)");
        ASSERT_TRUE(st->bind(1, raw));
        ASSERT_TRUE(st->run());
    }
};

// The first load on an empty workspace returns the defaults and leaves workspace.sqlite on disk.
TEST_F(SettingsStoreTest, ANewTechnicianGetsTheDefaultsAndAFreshStore) {
    auto loaded = load_settings(folder);
    ASSERT_TRUE(loaded) << loaded.error();
    EXPECT_EQ(*loaded, Settings{});
    EXPECT_TRUE(std::filesystem::exists(folder / "workspace.sqlite"));
}

TEST_F(SettingsStoreTest, WhatIsStoredIsLoadedByTheNextRequestByteForByte) {
    Settings s;
    s.theme = Theme::sand;
    s.compact = true;
    s.notify_complete = true;
    s.workshop = "Oficina \"Central\" — São Paulo";
    s.contact = "(11) 9 8765-4321";
    // 300 characters is the longest accepted length; the refusal test below uses 301.
    s.technician = std::string(300, 'a');
    s.adb_dir = "/opt/platform-tools";
    {
        // The inner scope closes this connection before stored_row and load_settings open their
        // own.
        auto db = open_workspace_store(folder);
        ASSERT_TRUE(store_settings(*db, s));
    }
    // The row holds exactly the stored-text form, with no extra wrapping or re-encoding.
    EXPECT_EQ(stored_row(), settings_to_stored_text(s));
    auto loaded = load_settings(folder);
    ASSERT_TRUE(loaded) << loaded.error();
    EXPECT_EQ(*loaded, s);
    EXPECT_EQ(settings_to_stored_text(*loaded), settings_to_stored_text(s));

    // A later save replaces the single row.
    Settings later;
    later.technician = "Bia";
    {
        auto db = open_workspace_store(folder);
        ASSERT_TRUE(store_settings(*db, later));
        // The count stays 1 because every save writes the same row id.
        auto count = db->prepare("SELECT count(*) FROM preferences");
        ASSERT_TRUE(*count->step());
        EXPECT_EQ(*count->column_int(0), 1);
    }
    EXPECT_EQ(*load_settings(folder), later);
}

TEST_F(SettingsStoreTest, ARecordThatBreaksARuleIsNotStored) {
    Settings good;
    good.workshop = "Loja";
    auto db = open_workspace_store(folder);
    ASSERT_TRUE(store_settings(*db, good));
    // Snapshot of the row, compared after two refused saves to show that a refused save writes
    // nothing.
    const std::string before = stored_row();

    Settings long_name = good;
    long_name.technician = std::string(301, 'x');
    EXPECT_EQ(store_settings(*db, long_name).error(), "Nome, contato e técnico devem ter até 300 caracteres.");
    Settings relative = good;
    relative.adb_dir = "tools/adb";
    EXPECT_EQ(store_settings(*db, relative).error(), "Selecione uma pasta absoluta para as ferramentas.");
    EXPECT_EQ(stored_row(), before);
}

TEST_F(SettingsStoreTest, ACorruptedRowFailsEveryLoadWithItsSentence) {
    const std::string valid = settings_to_stored_text(Settings{});
    const std::string store_sentence = "Não foi possível acessar os dados desta bancada.";
    std::string long_name = valid;
    // The 15 characters replaced are the default empty member "technician":"". The rest of the
    // text stays valid, so only the length rule is broken.
    long_name.replace(long_name.find("\"technician\":\"\""), 15, "\"technician\":\"" + std::string(301, 'x') + "\"");
    // Each case pairs the raw row with the sentence the load must give. Every defect in form gives
    // the store sentence; only the over-long name gives the validation sentence, which shows that
    // a load also validates.
    const struct {
        const char* name;
        std::string raw;
        std::string sentence;
    } cases[] = {
        {"an eleventh member", valid.substr(0, valid.size() - 1) + ",\"extra\":1}", store_sentence},
        {"a member missing", R"({"theme":"dark"})", store_sentence},
        {"a member twice", "{\"theme\":\"sky\"," + valid.substr(1), store_sentence},
        {"garbage after the object", valid + "x", store_sentence},
        {"not JSON", "{theme:dark}", store_sentence},
        {"an unknown theme", [&] {
             std::string t = valid;
             // Replaces the first "dark", the default theme's value, with a name that is not a
             // theme.
             t.replace(t.find("dark"), 4, "blue");
             return t;
         }(), store_sentence},
        {"a 301-character name", long_name, "Nome, contato e técnico devem ter até 300 caracteres."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case overwrites the row before loading, so one case's row never leaks into the
        // next.
        write_row(c.raw);
        auto loaded = load_settings(folder);
        ASSERT_FALSE(loaded);
        EXPECT_EQ(loaded.error(), c.sentence);
        // The broken row stays as it was: nothing is repaired behind the technician's back.
        EXPECT_EQ(stored_row(), c.raw);
    }
}

TEST_F(SettingsStoreTest, AValueThatIsNotTextCannotBeRead) {
    {
        auto db = open_workspace_store(folder);
        // The value is written as a blob literal, not text, so reading it as text fails.
        ASSERT_TRUE(db->exec("INSERT INTO preferences(id,value) VALUES(1,X'7B7D');"));
    }
    EXPECT_EQ(load_settings(folder).error(), "Não foi possível acessar os dados desta bancada.");
}

TEST_F(SettingsStoreTest, AStoreThatCannotOpenFailsTheLoad) {
    std::filesystem::create_directories(folder);
    // 4096 bytes of filler where the database file belongs make opening the store fail. The load
    // then answers with the store sentence.
    std::ofstream(folder / "workspace.sqlite") << std::string(4096, 'z');
    EXPECT_EQ(load_settings(folder).error(), "Não foi possível acessar os dados desta bancada.");
}

} // namespace
} // namespace vade
