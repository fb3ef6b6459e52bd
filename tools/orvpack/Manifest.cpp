/*
 * Reads a text manifest with one package per line, KIND FILE [options], and returns the packages
 * in the order of the lines. Each line is split into tokens, its file is resolved to a path, its
 * options are applied, and the outcome is checked against the file on disk. The first bad line
 * throws with the manifest's path and the line number, so a caller gets the complete list or none.
 */
#include "Manifest.h"

#include <charconv>
#include <filesystem>
#include <fstream>
#include <stdexcept>

#include "packages/PackageRecord.h"
#include "packages/VersionKey.h"
#include "platform/FileSystem.h"
#include "util/StringUtils.h"
#include "util/VersionInfo.h"

namespace orvpack {

namespace fs = std::filesystem;

namespace {

// Splits at blanks outside quotes. Quotes may start inside a token and are dropped, so name="My
// File.dll" becomes the one token name=My File.dll, and "" alone gives an empty token. There is no
// escape for a quote character.
std::vector<std::string> Tokens(const std::string& line, const std::string& where) {
    std::vector<std::string> tokens;
    std::size_t i = 0;
    while (i < line.size()) {
        if (line[i] == ' ' || line[i] == '\t' || line[i] == '\r') {
            ++i;
            continue;
        }
        std::string token;
        while (i < line.size() && line[i] != ' ' && line[i] != '\t' && line[i] != '\r') {
            if (line[i] == '"') {
                const std::size_t close = line.find('"', i + 1);
                if (close == std::string::npos) throw std::runtime_error(where + "unterminated quote");
                // For a"b c"d the quote at 1 closes at 5, so substr(2, 3) adds b c and reading
                // goes on at 6 within the same token.
                token += line.substr(i + 1, close - i - 1);
                i = close + 1;
            } else {
                token += line[i++];
            }
        }
        tokens.push_back(token);
    }
    return tokens;
}

// Accepts digits separated by single dots, whatever the number of parts: 7 and 1.2 pass, .1, 1.
// and 1..2 do not. The size of the numbers is not checked.
bool IsVersionText(const std::string& text) {
    if (text.empty() || text.front() == '.' || text.back() == '.') return false;
    for (const char c : text)
        if (c != '.' && (c < '0' || c > '9')) return false;
    return text.find("..") == std::string::npos;
}

}  // namespace

std::vector<orv::PackageInput> ReadManifest(const std::string& manifestPath, const std::string& binDir) {
    std::ifstream in{orv::platform::Utf8Path(manifestPath)};
    if (!in.is_open()) throw std::runtime_error("cannot open manifest " + manifestPath);
    // Relative files are taken from the manifest's folder, so the result does not depend on the
    // current directory.
    const fs::path base = orv::platform::Utf8Path(manifestPath).parent_path();
    std::vector<orv::PackageInput> packages;
    std::string line;
    for (int number = 1; std::getline(in, line); ++number) {
        const std::string where = manifestPath + ":" + std::to_string(number) + ": ";
        // Position of the first character that is not blank, whichever it is. A # starts a comment
        // only there; further on it is part of an ordinary token.
        const std::size_t hash = line.find_first_not_of(" \t\r");
        if (hash == std::string::npos || line[hash] == '#') continue;
        const std::vector<std::string> tokens = Tokens(line, where);
        if (tokens.size() < 2) throw std::runtime_error(where + "expected KIND FILE [options]");

        orv::PackageInput input;
        const std::string& kind = tokens[0];
        // from_chars stops at the first character it cannot use, so 12x would pass as 12 without
        // the check that the whole token was consumed.
        const auto [end, ec] = std::from_chars(kind.data(), kind.data() + kind.size(), input.Kind);
        if (ec != std::errc() || end != kind.data() + kind.size())
            throw std::runtime_error(where + "the kind '" + kind + "' is not a whole number");
        const fs::path file = orv::platform::Utf8Path(tokens[1]);
        if (tokens[1].starts_with("{bin}/"))
            input.SourcePath =
                orv::platform::PathText(orv::platform::Utf8Path(binDir) / orv::platform::Utf8Path(tokens[1].substr(6)));
        else
            input.SourcePath = orv::platform::PathText(file.is_absolute() ? file : base / file);
        // The last path component is the default name, also for {bin}/ paths: {bin}/sub/a.dll is
        // named a.dll unless name= replaces it.
        input.Name = orv::platform::PathText(file.filename());

        bool versionGiven = false;
        // Options apply from left to right and a later one wins, so store followed by compress
        // ends as compressed.
        for (std::size_t i = 2; i < tokens.size(); ++i) {
            const std::string& option = tokens[i];
            if (option == "store") {
                input.Store = orv::Storage::Stored;
            } else if (option == "compress") {
                input.Store = orv::Storage::Compressed;
            } else if (option.starts_with("name=")) {
                input.Name = option.substr(5);
            } else if (option.starts_with("version=")) {
                const std::string text = option.substr(8);
                if (text != "none" && !IsVersionText(text))
                    throw std::runtime_error(where + "the version '" + text + "' is not of the form 1.2.3.4");
                // An explicit none sets an empty key and still counts as given, so the file's own
                // version does not replace it below.
                input.Version = text == "none" ? orv::VersionKey{} : orv::VersionKeyOf(text);
                versionGiven = true;
            } else {
                throw std::runtime_error(where + "unknown option '" + option + "'");
            }
        }
        if (!fs::is_regular_file(orv::platform::Utf8Path(input.SourcePath)))
            throw std::runtime_error(where + "no file " + input.SourcePath);
        const orv::VersionKey own = orv::FileVersionKey(input.SourcePath);
        // The wizard trusts the version table inside the file it receives,
        // not the record; a record of the wizard or the main program that
        // says otherwise would make every update take it for newer again.
        const bool program = input.Kind == orv::kKindWizard || input.Kind == orv::kKindMainExecutable;
        // Only these two kinds are held to the file's version; for others a given version is taken
        // as written.
        if (versionGiven && program && (input.Version.Version != own.Version || input.Version.Build != own.Build)) {
            const std::string fileVersion = orv::VersionInfoValue(input.SourcePath, orv::kFileVersionPath);
            throw std::runtime_error(where + "the version of kind " + kind + " must be the file's own FileVersion (" +
                                     (fileVersion.empty() ? std::string("none") : fileVersion) + ")");
        }
        if (!versionGiven) input.Version = own;
        packages.push_back(std::move(input));
    }
    return packages;
}

}  // namespace orvpack
