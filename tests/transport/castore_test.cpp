// The host's CA bundle as the transport reads it: without blocking, only a
// regular file within the size limit, and a bundle found unusable is not
// read again until the file changes.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <openssl/x509.h>

#include <chrono>
#include <future>

#include "makehttps/castore.h"
#include "transport_fixture.h"

namespace {

std::string BundlePath(const testsupport::TempDir& host) {
    return host.File(testcloud::kCaBundleName);
}

struct StoreFree {
    void operator()(X509_STORE* store) const { X509_STORE_free(store); }
};
using Store = std::unique_ptr<X509_STORE, StoreFree>;

Store Acquire(const std::string& path) {
    return Store(AcquireCaStore(path));
}

class CaStoreTest : public TransportTest {
protected:
    void SetUp() override {
        TransportTest::SetUp();
        pem = testsupport::ReadFile(BundlePath(host));
        ASSERT_NE(pem.find("BEGIN CERTIFICATE"), std::string::npos);
        ASSERT_TRUE(Acquire(BundlePath(host))) << "the cloud's bundle is good";
        ReleaseCaStore();
    }
    std::string pem;
};

// A FIFO planted under the bundle's name: opening it for reading would wait
// for a writer, with the store's lock held, and every post and UnInit
// behind it.
TEST_F(CaStoreTest, AFifoIsRefusedWithoutWaiting) {
    const std::string path = BundlePath(host);
    ASSERT_EQ(unlink(path.c_str()), 0);
    ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
    auto acquired = std::async(std::launch::async, [&] { return Acquire(path) != nullptr; });
    // A generous bound that only a hang exceeds; the writer then frees it.
    if (acquired.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
        int writer = open(path.c_str(), O_WRONLY | O_NONBLOCK);
        if (writer >= 0) close(writer);
        FAIL() << "the bundle's reader waited on a FIFO";
    }
    EXPECT_FALSE(acquired.get());
    EXPECT_EQ(PostReuqestCurl(Url("/x"), "q", nullptr, 0, g_mapJsonHeader), CURLE_SSL_CACERT_BADFILE);
    EXPECT_EQ(cloud.RequestCount(), 0u);
}

// A bundle past the size limit is refused whole, even when it starts with
// a good certificate.
TEST_F(CaStoreTest, ABundlePastTheSizeLimitIsRefused) {
    const std::string path = BundlePath(host);
    std::string large = pem;
    large.resize(kMaxCaBundleBytes + 1, '\n');
    testsupport::WriteFile(path, large);
    EXPECT_FALSE(Acquire(path));
    large.resize(kMaxCaBundleBytes);
    testsupport::WriteFile(path, large);
    EXPECT_TRUE(Acquire(path)) << "at the limit it is read";
}

// A bundle that holds no certificate is remembered by the file's identity
// (device, inode, size, change time): the same file is not parsed again,
// a changed one is.
TEST_F(CaStoreTest, AnUnusableBundleIsRememberedUntilItChanges) {
    const std::string path = BundlePath(host);
    testsupport::WriteFile(path, std::string(pem.size(), 'x'));
    struct stat before {};
    ASSERT_EQ(stat(path.c_str(), &before), 0);
    EXPECT_FALSE(Acquire(path));

    // The good text written into the same file, at the same size, with the
    // change time put back: to the cache it is the file it already judged.
    int fd = open(path.c_str(), O_WRONLY);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(write(fd, pem.data(), pem.size()), static_cast<ssize_t>(pem.size()));
    const struct timespec times[2] = {before.st_atim, before.st_mtim};
    ASSERT_EQ(futimens(fd, times), 0);
    close(fd);
    EXPECT_FALSE(Acquire(path)) << "read again although nothing about the file changed";

    // A new change time: it is looked at anew and now holds the authority.
    const struct timespec later[2] = {{before.st_atim.tv_sec, 0}, {before.st_mtim.tv_sec + 10, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), later, 0), 0);
    EXPECT_TRUE(Acquire(path));
}

// Neither a directory nor a missing file gives a store, and neither is
// remembered as bad: a bundle put there later is read.
TEST_F(CaStoreTest, ADirectoryOrAMissingFileGivesNoStore) {
    const std::string path = BundlePath(host);
    ASSERT_EQ(unlink(path.c_str()), 0);
    EXPECT_FALSE(Acquire(path));
    ASSERT_EQ(mkdir(path.c_str(), 0700), 0);
    EXPECT_FALSE(Acquire(path));
    ASSERT_EQ(rmdir(path.c_str()), 0);
    testsupport::WriteFile(path, pem);
    EXPECT_TRUE(Acquire(path));
}

}  // namespace
