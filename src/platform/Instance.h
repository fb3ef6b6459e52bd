#pragma once
// Named flags between processes: the running application holds "ORVANA",
// a running wizard holds "ORVSETUP". A flag exists while some process
// holds it; it disappears with the process, even after a crash.
#include <filesystem>
#include <memory>
#include <string>

namespace orv::platform {

class NamedFlag {
public:
    // Creates (takes) the flag. alreadyExists tells that another process
    // holds it; the returned object is then empty (nullptr), as this process
    // holds nothing.
    static std::unique_ptr<NamedFlag> Create(const std::string& name, bool& alreadyExists);
    // Whether another process holds the flag, without taking it. Looks do not
    // disturb each other: two wizards that look for the application's flag at
    // the same moment never take each other's look for the application.
    static bool IsHeld(const std::string& name);
    ~NamedFlag();
    NamedFlag(const NamedFlag&) = delete;
    NamedFlag& operator=(const NamedFlag&) = delete;

private:
    explicit NamedFlag(int handle) : handle_(handle) {}
    int handle_;
};

// An exclusive lock on a file, which one process holds at a time whatever
// its session, its runtime folder or its environment: the file names what
// is locked. The file is made for its owner alone when it is missing; a
// link or anything else that is no plain file in its place is removed, never
// followed. The lock goes with the process, also after a crash; the file
// then stays, with the note its holder wrote, for the next holder to read.
class LockedFile {
public:
    enum class Outcome { Taken, HeldElsewhere, Failed };
    // Takes the lock without waiting. The returned object is empty unless
    // outcome is Taken.
    static std::unique_ptr<LockedFile> Take(const std::filesystem::path& path, Outcome& outcome);
    // Removes the file, then lets go of the lock.
    ~LockedFile();
    LockedFile(const LockedFile&) = delete;
    LockedFile& operator=(const LockedFile&) = delete;

    // The text the file held when the lock was taken: what a holder that
    // ended without letting go had noted.
    const std::string& Note() const { return note_; }
    // Replaces the text of the file; false when it could not be written.
    bool WriteNote(const std::string& note);

private:
    LockedFile(int handle, std::filesystem::path path, std::string note)
        : handle_(handle), path_(std::move(path)), note_(std::move(note)) {}
    int handle_;
    std::filesystem::path path_;
    std::string note_;
};

}  // namespace orv::platform
