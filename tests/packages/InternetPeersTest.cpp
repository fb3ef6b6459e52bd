// The package set received through the servers people really use: nginx as
// the download server, tinyproxy as a proxy that asks for a password.
#include <gtest/gtest.h>

#include <algorithm>

#include "PackageFixtures.h"
#include "common/PeerServers.h"
#include "common/RangeServer.h"

namespace orv::test {
namespace {

class InternetPeersTest : public PackageTest {
protected:
    fs::path SampleSet() {
        return BuildSet("orvana.inst", {{8, "orvsetup.exe", SampleText(70'000, 1), Storage::Compressed},
                                        {20, "CLIENTS.dat", SampleText(2'500'000, 2), Storage::Compressed},
                                        {30, "readme.txt", SampleText(3'000, 3), Storage::Stored},
                                        {60, "orvlib.dll", SampleText(400'000, 4), Storage::Stored}});
    }

    // Every file below folder except those named in skip, as one text.
    static std::string AllFiles(const fs::path& folder, const std::vector<std::string>& skip) {
        std::string all;
        for (const auto& e : fs::recursive_directory_iterator(folder))
            if (e.is_regular_file() && std::find(skip.begin(), skip.end(), e.path().filename()) == skip.end())
                all += ReadBytes(e.path());
        return all;
    }
};

TEST_F(InternetPeersTest, ASetServedByNginxPlacesTheSameFilesAsTheFile) {
    const fs::path setFile = SampleSet();
    fs::create_directories(Path("www/download/data/orvana"));
    fs::copy_file(setFile, Path("www/download/data/orvana/orvana.inst"));
    NginxServer nginx(Path("www"), Path("nginx"));

    TORVPackages fromFile;
    ASSERT_TRUE(fromFile.LoadFromFile(setFile.string()));
    EXPECT_EQ(PlaceAll(fromFile, Path("from-file")), std::nullopt);

    TORVPackages fromServer;
    fromServer.Server.URL = nginx.Url("/download/data/orvana/orvana.inst");
    const auto loaded = fromServer.LoadFromInternet();
    ASSERT_TRUE(loaded) << loaded.error().message;
    EXPECT_EQ(PlaceAll(fromServer, Path("from-server")), std::nullopt);

    ASSERT_EQ(Entries(Path("from-server")), Entries(Path("from-file")));
    EXPECT_EQ(Entries(Path("from-server")).size(), 4u);
    for (const std::string& name : Entries(Path("from-file")))
        EXPECT_TRUE(ReadBytes(Path("from-server") / name) == ReadBytes(Path("from-file") / name)) << name;
    EXPECT_EQ(nginx.Requests(), 2 + 4);
    EXPECT_EQ(nginx.Connections(), 1);
}

TEST_F(InternetPeersTest, ProxyWithBasicAuthentication) {
    const std::string user = "orvuser";
    const std::string password = "Pa55w0rd-7q";
    RangeServer server(ReadBytes(SampleSet()));
    TinyProxy proxy(Path("proxy"), user, password);

    const auto configure = [&](TORVPackages& set, const std::string& secret) {
        set.Server.URL = server.Url();
        set.Server.Proxy = ProxySettings{"127.0.0.1", proxy.Port(), user, secret};
    };

    TORVPackages right;
    configure(right, password);
    const auto loaded = right.LoadFromInternet();
    ASSERT_TRUE(loaded) << loaded.error().message;
    EXPECT_EQ(PlaceAll(right, Path("out")), std::nullopt);
    EXPECT_EQ(Entries(Path("out")).size(), 4u);
    const auto requests = server.Requests();
    ASSERT_EQ(requests.size(), 6u);
    for (const auto& r : requests) EXPECT_EQ(r.Target, kSetPath);  // tinyproxy passes the path on
    EXPECT_NE(proxy.Log().find("GET " + server.Url() + " HTTP/1.1"), std::string::npos) << proxy.Log();

    TORVPackages wrong;
    configure(wrong, "not-the-password");
    const auto refused = wrong.LoadFromInternet();
    ASSERT_FALSE(refused);
    EXPECT_EQ(ErrorText(refused.error()),
              " ( у доступі відмовлено: сервер або проксі-сервер вимагає ім'я користувача і пароль; перевірте ті, що "
              "вказано для проксі-сервера (відповідь 401))");
    EXPECT_EQ(server.Requests().size(), 6u);  // the proxy let none through

    // The password is in the proxy's own configuration and nowhere else:
    // not in its log, not in what the set reports, not in any file written.
    const std::string everything = AllFiles(dir_, {"tinyproxy.conf"}) + ErrorText(refused.error());
    EXPECT_EQ(everything.find(password), std::string::npos);
    EXPECT_EQ(everything.find("Pa55"), std::string::npos);
}

}  // namespace
}  // namespace orv::test
