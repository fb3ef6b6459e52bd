#pragma once
// Real servers that tests and benchmarks start on 127.0.0.1 at a free port:
// nginx serving a folder, and tinyproxy asking for basic authentication.
// Each runs in the foreground with its configuration, logs and pid file in a
// folder given by the caller, and is stopped when the object goes.
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>

#include "e2e/Wait.h"
#include "platform/ChildProcess.h"
#include "platform/Network.h"

namespace orv::test {

// The program's path in the usual system folders; empty when it is missing.
inline std::filesystem::path FindProgram(const std::string& name) {
    for (const char* dir : {"/usr/sbin", "/usr/bin", "/sbin", "/bin"})
        if (std::filesystem::exists(std::filesystem::path(dir) / name)) return std::filesystem::path(dir) / name;
    return {};
}

inline std::string ReadText(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

class PeerServer {
public:
    int Port() const { return port_; }
    const std::filesystem::path& Dir() const { return dir_; }

protected:
    PeerServer(const std::string& program, std::filesystem::path dir)
        : dir_(std::move(dir)), program_(FindProgram(program)) {
        if (program_.empty()) throw std::runtime_error(program + " is not installed");
        std::filesystem::create_directories(dir_);
        port_ = platform::FreeLoopbackPort();
        if (port_ == 0) throw std::runtime_error("no free port on 127.0.0.1");
    }
    // Starts the program and waits until ready() holds.
    template <class Ready>
    void Start(const std::vector<std::string>& args, Ready ready) {
        process_ = std::make_unique<platform::ChildProcess>(program_, args,
                                                            std::vector<std::string>{"PATH=/usr/sbin:/usr/bin:/bin"});
        const auto ended = [this] { return process_->WaitExit(std::chrono::milliseconds(0)).has_value(); };
        if (!process_->Started() || !WaitUntil([&] { return ready() || ended(); }) || !ready())
            throw std::runtime_error(program_.string() + " did not start: " + process_->Stderr());
    }

    std::filesystem::path dir_;
    int port_ = 0;

private:
    std::filesystem::path program_;
    // Declared last, so the server is stopped before anything else goes.
    std::unique_ptr<platform::ChildProcess> process_;
};

// nginx serving root; its access log holds one line per request:
// "<connection number> <status> "<Range header>" <path>", the header "-"
// when the request had none.
class NginxServer : public PeerServer {
public:
    NginxServer(const std::filesystem::path& root, const std::filesystem::path& dir) : PeerServer("nginx", dir) {
        const std::string d = dir_.string();
        std::filesystem::create_directories(dir_ / "temp");
        std::ofstream(dir_ / "nginx.conf")
            << "daemon off;\nmaster_process off;\nworker_processes 1;\n"
            << "error_log " << d << "/error.log;\npid " << d << "/nginx.pid;\n"
            << "events { worker_connections 64; }\nhttp {\n"
            << "  log_format ranges '$connection $status \"$http_range\" $uri';\n"
            << "  access_log " << d << "/access.log ranges;\n"
            << "  client_body_temp_path " << d << "/temp;\n  proxy_temp_path " << d << "/temp;\n"
            << "  fastcgi_temp_path " << d << "/temp;\n  scgi_temp_path " << d << "/temp;\n"
            << "  uwsgi_temp_path " << d << "/temp;\n"
            << "  keepalive_requests 1000000;\n"
            << "  server { listen 127.0.0.1:" << port_ << "; root " << root.string() << "; }\n}\n";
        // nginx writes its pid file once it listens.
        Start({"-e", d + "/error.log", "-p", d, "-c", d + "/nginx.conf"},
              [this] { return std::filesystem::exists(dir_ / "nginx.pid"); });
    }

    std::string Url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }

    // Requests and connections so far, from the access log.
    int Requests() const { return static_cast<int>(Lines().size()); }
    int Connections() const {
        std::set<std::string> connections;
        for (const std::string& line : Lines()) connections.insert(line.substr(0, line.find(' ')));
        return static_cast<int>(connections.size());
    }
    // The lines of the access log.
    std::vector<std::string> Lines() const {
        std::vector<std::string> lines;
        std::istringstream in(ReadText(dir_ / "access.log"));
        for (std::string line; std::getline(in, line);)
            if (!line.empty()) lines.push_back(line);
        return lines;
    }
};

// tinyproxy on loopback, asking every client for the user name and
// password given (basic authentication). Its log is Log().
class TinyProxy : public PeerServer {
public:
    TinyProxy(const std::filesystem::path& dir, const std::string& user, const std::string& password)
        : PeerServer("tinyproxy", dir) {
        const std::string d = dir_.string();
        std::ofstream(dir_ / "tinyproxy.conf") << "Port " << port_ << "\nListen 127.0.0.1\nTimeout 60\n"
                                               << "LogFile \"" << d << "/tinyproxy.log\"\nLogLevel Info\n"
                                               << "PidFile \"" << d << "/tinyproxy.pid\"\nMaxClients 20\n"
                                               << "Allow 127.0.0.1\nBasicAuth " << user << " " << password << "\n";
        Start({"-d", "-c", d + "/tinyproxy.conf"},
              [this] { return Log().find("listening on fd") != std::string::npos; });
    }

    std::string Log() const { return ReadText(dir_ / "tinyproxy.log"); }
};

}  // namespace orv::test
