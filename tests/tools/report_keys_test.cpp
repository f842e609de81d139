// The README's table of report.json keys is what scripts rely on: every key a
// call writes (and every key of the page's fixture, which fills them all) is
// named in that table.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>

#include <nlohmann/json.hpp>

#include "tests/support/slurp.h"

namespace {

namespace fs = std::filesystem;

using tonvel::test::Slurp;

// The names in backquotes on the table's rows, between its heading and the
// next heading.
std::set<std::string> TableNames(const std::string& readme) {
    // Names are kept in a set, so a key named on several rows counts once towards the size the
    // test asserts.
    std::set<std::string> names;
    const auto from = readme.find("### report.json");
    // Without the heading the set stays empty, and the test then stops at its size assertion
    // instead of reporting each key as undocumented.
    if (from == std::string::npos) return names;
    // The search starts one past the heading so that it finds a later one. When none follows, `to`
    // is npos, the length below is still huge, and substr stops at the end of the text.
    const auto to = readme.find("\n#", from + 1);
    std::istringstream lines(readme.substr(from, to - from));
    for (std::string line; std::getline(lines, line);) {
        if (line.empty() || line[0] != '|') continue;
        // Backquotes are taken in pairs, so one row may give several names. An unpaired last one
        // ends the row.
        for (auto open = line.find('`'); open != std::string::npos;) {
            const auto close = line.find('`', open + 1);
            if (close == std::string::npos) break;
            std::string name = line.substr(open + 1, close - open - 1);
            while (!name.empty() && name[0] == '.') name.erase(0, 1);
            // `.items[]` has lost its dot by now and becomes `items`, the bare form in which
            // ExpectDocumented looks keys up.
            if (name.size() > 2 && name.compare(name.size() - 2, 2, "[]") == 0)
                name.resize(name.size() - 2);
            names.insert(name);
            open = line.find('`', close + 1);
        }
    }
    return names;
}

// Walks the JSON depth first. The elements of an array share one path, such as `.a[].b`, so a long
// array adds each path once.
void Keys(const nlohmann::json& value, const std::string& path, std::set<std::string>& keys,
          std::set<std::string>& paths) {
    if (value.is_object()) {
        for (const auto& [key, child] : value.items()) {
            keys.insert(key);
            paths.insert(path + "." + key);
            Keys(child, path + "." + key, keys, paths);
        }
    } else if (value.is_array()) {
        for (const auto& child : value) Keys(child, path + "[]", keys, paths);
    }
}

void ExpectDocumented(const nlohmann::json& report, const std::set<std::string>& documented) {
    std::set<std::string> keys, paths;
    Keys(report, "", keys, paths);
    for (const std::string& path : paths) {
        // The lookup uses the last part of the path: `.a[].b` is checked as `b`, while a failure
        // prints the whole path.
        const std::string key = path.substr(path.rfind('.') + 1);
        EXPECT_TRUE(documented.count(key)) << path << " is not in the README's table";
    }
}

TEST(ReportKeysTest, EveryKeyACallWritesIsInTheReadmeTable) {
    const std::set<std::string> documented =
        TableNames(Slurp(fs::path(TONVEL_SOURCE_DIR) / "README.md"));
    ASSERT_GT(documented.size(), 40u) << "the table was not found";

    const fs::path folder =
        fs::temp_directory_path() /
        ("report_keys_test_" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()));
    // Clears what an earlier run with the same seed may have left, so that the report read below
    // comes from this call.
    fs::remove_all(folder);
    const std::string command = std::string(TONVEL_TOOL_PATH) +
                                " call --duration 3 --no-wav --output " + folder.string() +
                                " 2>/dev/null";
    // A failed command ends the test here, before a report that may not exist is read and parsed.
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
    ExpectDocumented(nlohmann::json::parse(Slurp(folder / "report.json")), documented);
    fs::remove_all(folder);

    ExpectDocumented(nlohmann::json::parse(Slurp(fs::path(TONVEL_SOURCE_DIR) / "tests" / "tools" /
                                                 "data" / "report_fixture.json")),
                     documented);
}

}  // namespace
