#pragma once
// Named flags between processes: the running application holds "ORVANA",
// a running wizard holds "ORVSETUP". A flag exists while some process
// holds it; it disappears with the process, even after a crash.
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

}  // namespace orv::platform
