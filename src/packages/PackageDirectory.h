#pragma once
// The packages of a set as its directory lists them, in the set's order.
#include <cstddef>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "packages/Digest.h"
#include "packages/Package.h"

namespace orv {

class PackageDirectory {
public:
    // Always in the set's order: Kind, then Name by byte value.
    std::size_t Count() const { return packages_.size(); }
    TORVPackage& operator[](std::size_t index) { return *packages_[index]; }
    const TORVPackage& operator[](std::size_t index) const { return *packages_[index]; }
    // Takes the package over and puts it in its place in the order.
    void Add(std::unique_ptr<TORVPackage> package);
    void Delete(std::size_t index);
    // Makes packages of owner from the records as the set's file holds them,
    // puts them in the set's order and takes the digest of count and records.
    void Read(const std::vector<PackageRecord>& records, TORVPackages* owner);
    // No packages and no digest.
    void Clear();
    // Where package stands; none when it is not one of these.
    std::optional<std::size_t> IndexOf(const TORVPackage& package) const;
    // Packages whose Name begins with prefix, ignoring case; empty for none.
    std::vector<TORVPackage*> FindByName(std::string_view prefix) const;
    // The SHA-256 of the count and the records as they were read.
    const Sha256Digest& Digest() const { return digest_; }

private:
    std::vector<std::unique_ptr<TORVPackage>> packages_;
    Sha256Digest digest_{};
};

}  // namespace orv
