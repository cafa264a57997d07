/*
 * Checks how CConfigFile turns a buffer into a file and back: it puts the declaration in front,
 * then applies Blowfish and Base64 as configured, and reports failures through GetErrorCode. Write
 * and Read of the fixture go through the normal order, which is settings, CreateFileW, then
 * SetBuffer and WriteFile or ReadFile and GetBuffer. Each uses a new object, so only the file
 * carries data between them. Other tests leave that order, hold the file from a second process, or
 * make a write fail half-way.
 */
#include "common/config_file.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>

#include "common/encrypt.h"
#include "tests/common/conf_test_support.h"

namespace {

using conftest::Layers;

constexpr const char* kKey = "Wxlorpadumbeqny";

std::string Declaration() { return std::string(CONF_XML_DECLARATION); }

// The data buffer of an XML document: its text and one zero byte.
std::string DocumentData(const std::string& xml) { return xml + std::string(1, '\0'); }

class ConfigFileTest : public ::testing::Test {
protected:
    void SetUp() override { SetConfigFolder(dir_.path()); }
    void TearDown() override { SetConfigFolder(""); }

    std::string Path(const std::string& name = "test.dat") const { return dir_.Sub(name); }

    // The name has to be set before CreateFileW, which fails on an object without one. The layers
    // and the key must match those the file was written with, as the file does not say which were
    // used.
    void Configure(CConfigFile& file, Layers layers, const std::string& key = kKey) {
        file.SetFileName("test.dat");
        file.SetKeyText(key);
        file.SetBase64(layers.base64);
        file.SetBlowFish(layers.blowFish);
    }

    // The data comes without the declaration; WriteFile adds it, so Read gives back more than was
    // passed in here. Leaving the function destroys the object and so ends its open.
    bool Write(Layers layers, const std::string& data) {
        CConfigFile file;
        Configure(file, layers);
        if (!file.CreateFileW(CONF_OPEN_WRITE)) return false;
        return file.SetBuffer(data.data(), static_cast<int32_t>(data.size())) && file.WriteFile();
    }

    // The data ReadFile gives, or the error code it (or the open) failed with.
    std::string Read(Layers layers, HRESULT* code = nullptr, const std::string& key = kKey) {
        CConfigFile file;
        Configure(file, layers, key);
        // ReadFile runs only after a successful open, so the code fetched next belongs to the
        // first step that failed.
        bool ok = file.CreateFileW(CONF_OPEN_READ) && file.ReadFile();
        if (code) *code = file.GetErrorCode();
        if (!ok) return "<failed>";
        int32_t size = 0;
        const char* data = file.GetBuffer(size);
        // The zero byte lies behind the reported size, so the data can be used as a C string and
        // the size does not count it.
        EXPECT_EQ(data[size], '\0') << "the data is followed by a zero byte";
        return std::string(data, static_cast<size_t>(size));
    }

    qvtest::TempDir dir_;
};

// What reading gives back: Blowfish stops at the first zero byte of the decrypted data,
// the other layers give every byte.
std::string ReadBack(Layers layers, const std::string& plain) {
    // For a text without a zero byte find gives npos, and substr then keeps all of it.
    return layers.blowFish ? plain.substr(0, plain.find('\0')) : plain;
}

const Layers kAllLayers[] = {{true, true}, {true, false}, {false, true}, {false, false}};

TEST_F(ConfigFileTest, EveryLayerCombinationRoundTrips) {
    // A lone 0xE9 byte is not valid UTF-8. It comes back only if the layers treat the data as
    // bytes and convert nothing.
    std::string data = DocumentData("<zrclient><version>1</version><a>\xE9t\xE9</a></zrclient>");
    std::string plain = Declaration() + data;
    for (Layers layers : kAllLayers) {
        SCOPED_TRACE(testing::Message() << "base64=" << layers.base64 << " blowfish=" << layers.blowFish);
        ASSERT_TRUE(Write(layers, data));
        EXPECT_EQ(Read(layers), ReadBack(layers, plain));

        std::string file = qvtest::ReadFileBytes(Path());
        if (layers.base64) {
            // Base64 is the outer layer, so it alone decides how the file looks. Its output is
            // padded to groups of four, and the alphabet check also rules out line breaks.
            EXPECT_EQ(file.size() % 4, 0u);
            EXPECT_EQ(
                file.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/="),
                std::string::npos);
        } else if (layers.blowFish) {
            // The encrypted data is as long as the plain data: nothing is padded to the 8-byte
            // blocks of Blowfish.
            EXPECT_EQ(file.size(), plain.size());
            EXPECT_EQ(file.find("zrclient"), std::string::npos);
        } else {
            EXPECT_EQ(file, plain) << "the declaration, the text and a final zero byte";
        }
    }
}

TEST_F(ConfigFileTest, AnIndependentImplementationReadsOursAndWeReadItsFiles) {
    std::string data = DocumentData(
        "<connections><version>1</version><connection><name>home</name></connection></connections>");
    std::string plain = Declaration() + data;
    for (Layers layers : kAllLayers) {
        SCOPED_TRACE(testing::Message() << "base64=" << layers.base64 << " blowfish=" << layers.blowFish);
        ASSERT_TRUE(Write(layers, data));
        // The script gives back every byte including the final zero, hence plain here but ReadBack
        // for our own reader.
        EXPECT_EQ(conftest::PythonDecode(Path(), kKey, layers), plain);

        // Without the removal, a script that wrote nothing would leave our own file to be read,
        // and the check would pass.
        std::filesystem::remove(Path());
        conftest::PythonEncode(plain, kKey, layers, Path());
        EXPECT_EQ(Read(layers), ReadBack(layers, plain));
    }
}

TEST_F(ConfigFileTest, ReadFailuresCarryTheirCodes) {
    // A file whose first byte decrypts to zero under the wrong key.
    std::string plain = Declaration() + DocumentData("<r/>");
    std::string zeroKey;
    // Encrypts the first plain byte with the right key and decrypts it with numbered candidates
    // until one gives zero. About one key in 256 does, so the search ends soon. Reading with that
    // key stops at the first byte and leaves no data.
    for (int i = 0; zeroKey.empty(); ++i) {
        std::string candidate = "wrongkey" + std::to_string(i);
        CEncrypt a, b;
        a.Init(kKey);
        b.Init(candidate);
        uint8_t c = 0, p = 0;
        a.EncodeBlowFish(reinterpret_cast<const uint8_t*>(plain.data()), &c, 1);
        b.DecodeBlowFish(&c, &p, 1);
        if (p == 0) zeroKey = candidate;
    }
    struct Case {
        const char* name;
        std::function<void(const std::string& path)> make;
        std::string key;
        HRESULT code;
    } cases[] = {
        {"missing file", [](const std::string&) {}, kKey, 0x80070002},
        {"empty file", [](const std::string& p) { qvtest::WriteFileBytes(p, ""); }, kKey, 0x87020000},
        {"wrong key, first byte zero",
         [&](const std::string& p) {
             conftest::PythonEncode(plain, kKey, {true, true}, p);
         },
         zeroKey, 0x87020005},
        {"larger than any document",
         [](const std::string& p) {
             qvtest::WriteFileBytes(p, "A");
             // Growing the file by its size alone makes it one byte too large without writing all
             // those bytes.
             std::filesystem::resize_file(p, CONF_MAX_FILE_BYTES + 1);
         },
         kKey, 0x800700DF},
    };
    for (const auto& c : cases) {
        // Each case starts without a file, so it sees only what its own make function created.
        std::filesystem::remove(Path());
        c.make(Path());
        HRESULT code = 0;
        EXPECT_EQ(Read({true, true}, &code, c.key), "<failed>") << c.name;
        EXPECT_EQ(code, c.code) << c.name;
    }
}

TEST_F(ConfigFileTest, DamagedFilesReadAsFarAsTheyGo) {
    std::string plain = Declaration() + DocumentData("<zrclient><version>1</version></zrclient>");
    conftest::PythonEncode(plain, kKey, {true, true}, Path());
    std::string file = qvtest::ReadFileBytes(Path());
    // A line break after 64 characters: the data ends there (48 bytes).
    qvtest::WriteFileBytes(Path(), file.substr(0, 64) + "\r\n" + file.substr(64));
    // The 64 characters are 16 groups of four giving three bytes each, so 48 bytes remain. The
    // zero byte of the document lies further on, so Blowfish does not shorten them.
    EXPECT_EQ(Read({true, true}), plain.substr(0, 48));

    // Another key gives other bytes, not an error.
    conftest::PythonEncode(plain, "Hrobtaquelzimvarek", {true, true}, Path());
    // The start value differs from S_OK, so a success seen below was really reported by Read.
    HRESULT code = 1;
    std::string wrong = Read({true, true}, &code);
    // The file has no mark that tells a wrong key from the right one. Such a key gives other
    // bytes, or fails when the first byte happens to decrypt to zero, so both results are
    // accepted.
    if (code == S_OK) {
        EXPECT_NE(wrong, plain.substr(0, wrong.size()));
    }
}

TEST_F(ConfigFileTest, MisuseCarriesItsCodes) {
    CConfigFile file;
    EXPECT_FALSE(file.CreateFileW(CONF_OPEN_READ));
    EXPECT_EQ(file.GetErrorCode(), 0x87020001u);
    EXPECT_FALSE(file.ReadFile());
    EXPECT_EQ(file.GetErrorCode(), 0x87020002u);
    EXPECT_FALSE(file.WriteFile());
    EXPECT_EQ(file.GetErrorCode(), 0x87020002u);

    Configure(file, {true, true});
    ASSERT_TRUE(file.CreateFileW(CONF_OPEN_WRITE));
    // The file is open but SetBuffer has not been called, which has a code of its own, apart from
    // the one for a file that is not open.
    EXPECT_FALSE(file.WriteFile());
    EXPECT_EQ(file.GetErrorCode(), 0x87020003u);
    EXPECT_FALSE(file.ReadFile());
    EXPECT_EQ(file.GetErrorCode(), 0x80070005u);
    // One byte over the limit is refused as a whole: nothing is stored, and GetBuffer then gives
    // null and sets the size from -1 to 0.
    std::string big(static_cast<size_t>(CONF_MAX_DATA_BYTES) + 1, 'x');
    EXPECT_FALSE(file.SetBuffer(big.data(), static_cast<int32_t>(big.size())));
    EXPECT_EQ(file.GetErrorCode(), 0x800700DFu);
    int32_t size = -1;
    EXPECT_EQ(file.GetBuffer(size), nullptr);
    EXPECT_EQ(size, 0);
    file.Close();
    EXPECT_FALSE(std::filesystem::exists(Path())) << "an open for writing alone creates nothing";
}

// A second process that holds the file open until it is told to let go.
class HolderProcess {
public:
    // The child reports through the ready pipe whether its open worked, then waits on the release
    // pipe. If a pipe cannot be made, held_ stays false and the test stops at its check.
    HolderProcess(const std::string& name, uint32_t mode) {
        int ready[2], release[2];
        if (::pipe(ready) != 0 || ::pipe(release) != 0) return;
        pid_ = ::fork();
        // The child leaves through _exit, so it runs neither the remaining tests nor the exit
        // handlers of the parent. Its open ends with the process.
        if (pid_ == 0) {
            ::close(ready[0]);
            ::close(release[1]);
            CConfigFile file;
            file.SetFileName(name);
            char ok = file.CreateFileW(mode) ? 1 : 0;
            if (::write(ready[1], &ok, 1) != 1) ::_exit(2);
            char c;
            // Nothing is ever sent here. The read returns 0 once all write ends are closed, which
            // is why the child has closed its own copy.
            while (::read(release[0], &c, 1) > 0) {
            }
            ::_exit(0);
        }
        ::close(ready[1]);
        ::close(release[0]);
        release_ = release[1];
        char ok = 0;
        // This read blocks until the child has tried its open, so no waiting time is needed. A
        // child that dies first gives end of file and counts as not held.
        held_ = ::read(ready[0], &ok, 1) == 1 && ok == 1;
        ::close(ready[0]);
    }
    ~HolderProcess() {
        // Closing has to come before waitpid, or the child would keep waiting for the release and
        // the parent for the child. After waitpid the file is free for the next holder.
        if (release_ >= 0) ::close(release_);
        if (pid_ > 0) ::waitpid(pid_, nullptr, 0);
    }
    bool Held() const { return held_; }

private:
    pid_t pid_ = -1;
    int release_ = -1;
    bool held_ = false;
};

TEST_F(ConfigFileTest, AFileHeldByAnotherProcessIsASharingViolation) {
    std::string data = DocumentData("<r/>");
    ASSERT_TRUE(Write({true, true}, data));
    std::string before = qvtest::ReadFileBytes(Path());
    // All four pairs of modes conflict, even two readers: an open file is held exclusively.
    for (uint32_t holderMode : {CONF_OPEN_READ, CONF_OPEN_WRITE}) {
        SCOPED_TRACE(holderMode);
        HolderProcess holder("test.dat", holderMode);
        ASSERT_TRUE(holder.Held());
        for (uint32_t mode : {CONF_OPEN_READ, CONF_OPEN_WRITE}) {
            CConfigFile file;
            Configure(file, {true, true});
            EXPECT_FALSE(file.CreateFileW(mode));
            EXPECT_EQ(file.GetErrorCode(), 0x80070020u);
        }
    }
    // Neither the refused opens nor the holder's open for writing changed the file.
    EXPECT_EQ(qvtest::ReadFileBytes(Path()), before);
    EXPECT_EQ(Read({true, true}), Declaration() + "<r/>");
}

TEST_F(ConfigFileTest, AnObjectOpeningAgainLetsItsFirstOpenGo) {
    ASSERT_TRUE(Write({false, false}, DocumentData("<r/>")));
    CConfigFile file;
    Configure(file, {false, false});
    ASSERT_TRUE(file.CreateFileW(CONF_OPEN_READ));
    // The object gives up its first open before it makes the second, so it does not run into its
    // own hold on the file.
    ASSERT_TRUE(file.CreateFileW(CONF_OPEN_READ));
    EXPECT_TRUE(file.ReadFile());
}

TEST_F(ConfigFileTest, AFailedSaveLeavesTheOldFileWholeAndItsMode) {
    ASSERT_TRUE(Write({true, true}, DocumentData("<r>old</r>")));
    ::chmod(Path().c_str(), 0600);
    std::string before = qvtest::ReadFileBytes(Path());

    // The write runs into the file size limit half-way.
    int status = qvtest::RunInChild([&] {
        ::signal(SIGXFSZ, SIG_IGN);
        // The limit of 64 bytes applies to the whole process, hence the child. With SIGXFSZ
        // ignored, the write returns an error instead of ending the process, and the data of more
        // than 4096 bytes exceeds the limit.
        struct rlimit limit = {64, 64};
        ::setrlimit(RLIMIT_FSIZE, &limit);
        SetConfigFolder(dir_.path());
        CConfigFile file;
        Configure(file, {true, true});
        std::string data = DocumentData("<r>" + std::string(4096, 'n') + "</r>");
        // Each step returns its own number, so the status tells which one went wrong; 0 means that
        // the write failed with the expected code.
        if (!file.CreateFileW(CONF_OPEN_WRITE)) return 1;
        if (!file.SetBuffer(data.data(), static_cast<int32_t>(data.size()))) return 2;
        if (file.WriteFile()) return 3;
        return file.GetErrorCode() == 0x800700DF ? 0 : 4;
    });
    EXPECT_EQ(status, 0);
    // The new content only takes the place of the old file once it is complete, so a failed write
    // leaves each old byte.
    EXPECT_EQ(qvtest::ReadFileBytes(Path()), before);
    int entries = 0;
    for (auto& e : std::filesystem::directory_iterator(dir_.path())) (void)e, ++entries;
    EXPECT_EQ(entries, 1) << "no temporary file is left behind";

    // An open for writing that is closed without a write keeps the old file too.
    {
        CConfigFile file;
        Configure(file, {true, true});
        ASSERT_TRUE(file.CreateFileW(CONF_OPEN_WRITE));
    }
    EXPECT_EQ(qvtest::ReadFileBytes(Path()), before);

    ASSERT_TRUE(Write({true, true}, DocumentData("<r>new</r>")));
    struct stat st;
    ASSERT_EQ(::stat(Path().c_str(), &st), 0);
    // The replacing file takes over the mode 0600 that was set on the old one.
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    EXPECT_EQ(Read({true, true}), Declaration() + "<r>new</r>");
}

TEST_F(ConfigFileTest, NamesResolveAgainstTheConfigurationFolder) {
    qvtest::WriteFileBytes(Path("plain.dat"), "x");
    // A folder works with or without a closing slash or backslash. An absolute name ignores the
    // folder, which is why it opens under /nonexistent while the bare name does not.
    struct Case {
        std::string folder, name;
        bool opens;
    } cases[] = {
        {dir_.path(), "plain.dat", true},
        {dir_.path() + "/", "plain.dat", true},
        {dir_.path() + "\\", "plain.dat", true},
        {"/nonexistent", Path("plain.dat"), true},
        {"/nonexistent", "plain.dat", false},
        {"/nonexistent", std::string(dir_.path()).append("\\plain.dat"), true},
    };
    for (const auto& c : cases) {
        SetConfigFolder(c.folder);
        CConfigFile file;
        file.SetFileName(c.name);
        EXPECT_EQ(file.CreateFileW(CONF_OPEN_READ), c.opens) << c.folder << " + " << c.name;
    }
}

TEST_F(ConfigFileTest, LogsItsStepsButNeverTheData) {
    // Created before the files are used, because its constructor installs the loggers of the
    // modules.
    conftest::LogCapture log;
    const std::string secret = "<r><password>hunter2</password></r>";
    ASSERT_TRUE(Write({true, true}, DocumentData(secret)));
    EXPECT_EQ(Read({true, true}), Declaration() + secret);
    std::filesystem::remove(Path());
    // The file is gone by now, so this read is there for the Open Error line checked below.
    Read({true, true});

    // The secret has 35 characters. SetBuffer counts 36 with the zero byte; GetBuffer counts 79,
    // the 44 of the declaration plus 35, as Blowfish stops before the zero.
    for (const char* line : {
             "<ID>,<001000>,LIB_CONF:{CConfigFile::CreateFileW} OpenMode=WRITE",
             "<ID>,<001000>,LIB_CONF:{CConfigFile::CreateFileW} OpenMode=READ",
             "<ID>,<001000>,LIB_CONF:{CConfigFile::SetBuffer} DataSize = 36",
             "<ID>,<001000>,LIB_CONF:{CConfigFile::GetBuffer} DataSize = 79",
             "<ID>,<001000>,LIB_CONF:{CConfigFile::Close} Close OK",
             "<ID>,<001000>,LIB_BFB:{CEncrypt::Init} Init OK",
             "<ID>,<001000>,LIB_BFB:{CEncrypt::EncodeBlowFish} EncodeBlowFish OK",
             "<ID>,<001000>,LIB_BFB:{CEncrypt::DecodeBlowFish} DecodeBlowFish OK",
             "<ID>,<001000>,LIB_BFB:{CEncrypt::EncodeBase64} EncodeBase64 OK",
             "<ID>,<001000>,LIB_BFB:{CEncrypt::DecodeBase64} DecodeBase64 OK OutData",
             "<WD>,<001000>,LIB_CONF:{CConfigFile::CreateFileW} [E80070002]Open Error",
         })
        EXPECT_TRUE(log.Has(line)) << line << "\n" << log.All();
    EXPECT_TRUE(log.Has("<ID>,<001000>,LIB_CONF:{CConfigFile::CreateFileW} OpenFile=" + Path()));
    std::string all = log.All();
    EXPECT_EQ(all.find("hunter2"), std::string::npos);
    // The key must stay out of the log as well. The lines found above prove that the log was
    // filled, so this search means something.
    EXPECT_EQ(all.find(kKey), std::string::npos);
}

}  // namespace
