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
    ~NamedFlag();
    NamedFlag(const NamedFlag&) = delete;
    NamedFlag& operator=(const NamedFlag&) = delete;

private:
    explicit NamedFlag(int handle) : handle_(handle) {}
    int handle_;
};

}  // namespace orv::platform
