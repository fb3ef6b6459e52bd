// Restructuring benchmark: a table of 1 000 000 rows whose string field
// Notes becomes a memo, which gains one field and whose two indexes are
// rebuilt, once by the table checker and once by the sqlite3 shell running
// the same change as plain SQL (new table, INSERT ... SELECT, drop, rename,
// indexes, version, one transaction). Prints the better of two times of
// each and their ratio.
//
//   restructure_bench [--rows N]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "database/TableChecker.h"
#include "platform/ChildProcess.h"
#include "platform/Paths.h"
#include "util/StringUtils.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

orv::TableDescription Description(bool after) {
    orv::TableDescription d;
    d.Name = "clients";
    d.Version = 1;
    d.Fields = std::vector<orv::FieldDescription>{{"Code", 3, 0},
                                                  {"Name", 1, 40},
                                                  {"Notes", after ? orv::kFtMemo : orv::kFtString, after ? 0 : 200},
                                                  {"Amount", 7, 0}};
    if (after) d.Fields->push_back({"Added", 3, 0});
    d.Indexes = {{"ByCode", "Code", "U"}, {"ByName", "Name;Code", ""}};
    return d;
}

fs::path Shell() {
    const char* path = std::getenv("PATH");
    for (const std::string& dir : orv::SplitText(path ? path : "", ':', orv::SkipEmpty::Yes))
        if (fs::exists(fs::path(dir) / "sqlite3")) return fs::path(dir) / "sqlite3";
    return {};
}

double Seconds(Clock::time_point since) {
    return std::chrono::duration<double>(Clock::now() - since).count();
}

}  // namespace

int main(int argc, char** argv) {
    long rows = 1000000;
    for (int i = 1; i + 1 < argc; i += 2)
        if (std::string(argv[i]) == "--rows") rows = std::atol(argv[i + 1]);
    const fs::path shell = Shell();
    if (shell.empty()) {
        std::fprintf(stderr, "restructure_bench: the sqlite3 shell is not installed\n");
        return 1;
    }
    const fs::path root = fs::path(orv::platform::TempFolder()) / "orv-restructure-bench";
    fs::remove_all(root);
    const fs::path ours = root / "ours", peer = root / "peer";
    fs::create_directories(ours);
    fs::create_directories(peer);

    // The table before the change, made by the checker and filled by SQL.
    {
        orv::TableChecker maker("UA");
        maker.SetDatabaseFolder(ours.string());
        maker.TestTable("clients", Description(false));
        if (maker.RepairTable(Description(false), 1) != 0) {
            std::fprintf(stderr, "restructure_bench: cannot create the table\n");
            return 1;
        }
        orv::DatabaseTable table;
        table.DatabaseName = ours.string();
        table.TableName = "clients";
        orv::DatabaseQuery fill(table);
        fill.SQL = "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " + std::to_string(rows) +
                   ") INSERT INTO clients SELECT i, 'Client ' || (i * 7919 % 1000003), "
                   "'Note number ' || i || ' about the client', i * 0.25 FROM n";
        fill.ExecSQL();
    }
    const fs::path source = root / "clients.dat";
    fs::rename(ours / "clients.dat", source);

    const std::string sql =
        "BEGIN IMMEDIATE;"
        "DROP INDEX ByCode; DROP INDEX ByName;"
        "CREATE TABLE \"new\" (\"Code\" INTEGER(3,0), \"Name\" TEXT(1,40), \"notes\" TEXT(16,0),"
        " \"Amount\" REAL(7,0), \"added\" INTEGER(3,0));"
        "INSERT INTO \"new\" (rowid, \"Code\", \"Name\", \"notes\", \"Amount\")"
        " SELECT rowid, \"Code\", \"Name\", \"Notes\", \"Amount\" FROM clients;"
        "DROP TABLE clients; ALTER TABLE \"new\" RENAME TO clients;"
        "CREATE UNIQUE INDEX ByCode ON clients (\"Code\");"
        "CREATE INDEX ByName ON clients (\"Name\", \"Code\");"
        "PRAGMA user_version = 1;"
        "COMMIT;";

    // Both run twice, in turns, each on a fresh copy of the same table; the
    // better time of each counts, so that a busy moment of the machine
    // weighs on neither side alone.
    double ourTime = 1e30, peerTime = 1e30;
    for (int round = 0; round < 2; ++round) {
        fs::copy_file(source, peer / "clients.dat", fs::copy_options::overwrite_existing);
        const auto peerStart = Clock::now();
        orv::platform::ChildProcess child(shell, {"-batch", (peer / "clients.dat").string(), sql}, {});
        const auto code = child.WaitExit(std::chrono::minutes(30));
        peerTime = std::min(peerTime, Seconds(peerStart));
        if (code != 0) {
            std::fprintf(stderr, "restructure_bench: sqlite3 failed: %s\n", child.Stderr().c_str());
            return 1;
        }

        fs::copy_file(source, ours / "clients.dat", fs::copy_options::overwrite_existing);
        orv::TableChecker checker("UA");
        checker.SetDatabaseFolder(ours.string());
        const auto ourStart = Clock::now();
        const int verdict = checker.TestTable("clients", Description(true));
        const int result = checker.RepairTable(Description(true), verdict);
        ourTime = std::min(ourTime, Seconds(ourStart));
        if (verdict != 3 || result != 0) {
            std::fprintf(stderr, "restructure_bench: verdict %d, result %d\n", verdict, result);
            return 1;
        }
    }

    std::printf("restructuring %ld rows (string to memo, one field added, two indexes rebuilt)\n", rows);
    std::printf("  table checker   %8.3f s\n", ourTime);
    std::printf("  sqlite3 shell   %8.3f s\n", peerTime);
    std::printf("  ratio           %8.2f (checker / shell)\n", ourTime / peerTime);
    fs::remove_all(root);
    return 0;
}
