// The demo patch library. It records every run in the table "patchlog" of
// the database folder, one row with the two builds it was given, so that a
// test can see that the wizard ran it once with the right numbers.
#include <sqlite3.h>

#include <string>

extern "C" __attribute__((visibility("default"))) unsigned char patchdatabase(void* module, int oldBuild, int newBuild,
                                                                              const char* dataDir) {
    (void)module;
    if (!dataDir) return 0;
    // The folder arrives in code page 1251; the demo database lives in a
    // folder with a Latin name, whose bytes are the same in every code page.
    const std::string path = std::string(dataDir) + "/patchlog.dat";
    sqlite3* db = nullptr;
    bool ok = sqlite3_open(path.c_str(), &db) == SQLITE_OK &&
              sqlite3_exec(db, "CREATE TABLE IF NOT EXISTS patchlog (OldBuild INTEGER(3,0), NewBuild INTEGER(3,0))",
                           nullptr, nullptr, nullptr) == SQLITE_OK;
    sqlite3_stmt* insert = nullptr;
    ok = ok && sqlite3_prepare_v2(db, "INSERT INTO patchlog VALUES (?1, ?2)", -1, &insert, nullptr) == SQLITE_OK;
    if (ok) {
        sqlite3_bind_int(insert, 1, oldBuild);
        sqlite3_bind_int(insert, 2, newBuild);
        ok = sqlite3_step(insert) == SQLITE_DONE;
    }
    sqlite3_finalize(insert);
    sqlite3_close(db);
    return ok ? 1 : 0;
}
