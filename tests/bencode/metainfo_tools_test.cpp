// Torrents made by other programs (mktorrent, transmission-create, libtorrent): the info hash
// must be the one those programs report, and the file table and digests must describe the
// data the torrent was made from. Each test skips when its tool is not installed.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "bencode/metainfo.h"
#include "os/file.h"
#include "tests/support/temp_dir.h"

namespace kv {
namespace {

constexpr const char* kTracker = "http://127.0.0.1:6969/announce";

std::string Quote(const std::string& s) {
    std::string out = "'";
    for (char c : s)
        out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

bool Shell(const std::string& command) {
    return std::system(command.c_str()) == 0;
}

bool HaveCommand(const std::string& name) {
    return Shell("command -v " + name + " >/dev/null 2>&1");
}

// Runs a command (bounded in time) and returns its standard output when it succeeded.
std::optional<std::string> Output(const std::string& command) {
    FILE* pipe = ::popen(("timeout 120 " + command + " 2>/dev/null").c_str(), "r");
    if (!pipe) return std::nullopt;
    std::string out;
    char buffer[4096];
    for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;)
        out.append(buffer, n);
    if (::pclose(pipe) != 0) return std::nullopt;
    return out;
}

// The Python interpreter that can import libtorrent, or "".
std::string LibtorrentPython() {
    for (const char* python : {"/usr/bin/python3", "python3"}) {
        if (Shell(std::string("timeout 60 ") + python +
                  " -c 'import libtorrent' >/dev/null 2>&1")) {
            return python;
        }
    }
    return "";
}

std::string Hex(const InfoHash& hash) {
    static const char kDigits[] = "0123456789abcdef";
    std::string s;
    for (uint8_t b : hash) {
        s += kDigits[b >> 4];
        s += kDigits[b & 15];
    }
    return s;
}

// A single file and a folder of files (nested, one empty) to make torrents from.
class ToolTorrentTest : public testing::Test {
  protected:
    struct Made {
        std::string path;
        uint32_t piece_length;
    };

    void SetUp() override {
        ASSERT_EQ(CreateDirectories(dir_ / "multi/sub/deeper"), kErrSuccess);
        WriteData("single.bin", 300'001, 1);
        WriteData("multi/a.bin", 100'000, 2);
        WriteData("multi/sub/b.txt", 50'001, 3);
        WriteData("multi/sub/deeper/c", 1, 4);
        WriteData("multi/empty", 0, 5);
    }

    void WriteData(const std::string& name, size_t size, uint32_t seed) {
        std::string bytes(size, '\0');
        for (char& c : bytes) {
            seed = seed * 1103515245 + 12345;
            c = static_cast<char>(seed >> 16);
        }
        ASSERT_TRUE(FileWriteAll(dir_ / name, bytes));
    }

    // The byte stream the torrent describes, read back through its file table. Pad files
    // (which hybrid torrents list to align files to pieces) are zeros that are not on disk.
    std::string Stream(const Metainfo& m) {
        if (!m.multi_file) return FileReadAll(dir_ / m.files[0].path).value_or("");
        std::string stream;
        for (const MetainfoFile& file : m.files) {
            if (file.path.starts_with(".pad/")) {
                stream.append(file.size, '\0');
            } else {
                stream += FileReadAll(dir_ / (m.name + "/" + file.path)).value_or("?");
            }
        }
        return stream;
    }

    // Info hashes as transmission-show and libtorrent report them, by torrent path.
    std::map<std::string, std::vector<std::string>> ReportedHashes() {
        std::map<std::string, std::vector<std::string>> hashes;
        if (HaveCommand("transmission-show")) {
            for (const Made& made : made_) {
                // Transmission cannot read hybrid torrents; libtorrent then has the word.
                std::string out = Output("transmission-show " + Quote(made.path)).value_or("");
                for (const char* label : {"Hash: ", "Hash v1: "}) {
                    if (size_t at = out.find(label); at != std::string::npos) {
                        at += std::string_view(label).size();
                        hashes[made.path].push_back(out.substr(at, 40));
                        break;
                    }
                }
            }
        }
        if (const std::string python = LibtorrentPython(); !python.empty()) {
            const std::string script =
                "import sys, libtorrent as lt\n"
                "for p in sys.argv[1:]: print(lt.torrent_info(p).info_hashes().v1)\n";
            EXPECT_TRUE(FileWriteAll(dir_ / "hash.py", script));
            std::string command = python + " " + Quote(dir_ / "hash.py");
            for (const Made& made : made_)
                command += " " + Quote(made.path);
            std::string out = Output(command).value_or("");
            for (size_t i = 0; i < made_.size() && (i + 1) * 41 <= out.size(); ++i) {
                hashes[made_[i].path].push_back(out.substr(i * 41, 40));
            }
        }
        return hashes;
    }

    void CheckEveryTorrent() {
        ASSERT_FALSE(made_.empty());
        const auto reported = ReportedHashes();
        if (reported.empty()) GTEST_SKIP() << "neither transmission-show nor libtorrent";
        for (const Made& made : made_) {
            SCOPED_TRACE(made.path);
            std::unique_ptr<Metainfo> m = TorrentLoad(made.path);
            ASSERT_TRUE(m);
            auto hashes = reported.find(made.path);
            ASSERT_NE(hashes, reported.end());
            for (const std::string& hash : hashes->second)
                EXPECT_EQ(Hex(m->info_hash), hash);

            EXPECT_EQ(m->piece_length, made.piece_length);
            ASSERT_EQ(m->tiers.size(), 1u);
            EXPECT_EQ(m->tiers[0], std::vector<std::string>{kTracker});
            const std::string stream = Stream(*m);
            ASSERT_EQ(stream.size(), m->total_size);
            for (uint32_t piece = 0; piece < m->piece_count; ++piece) {
                const std::string_view bytes = std::string_view(stream).substr(
                    uint64_t{piece} * m->piece_length, m->piece_length);
                const Sha1Digest digest = Sha1Hash(bytes);
                ASSERT_TRUE(std::equal(digest.begin(), digest.end(), m->PieceDigest(piece)))
                    << "piece " << piece;
            }
        }
    }

    test::TempDir dir_;
    std::vector<Made> made_;
};

TEST_F(ToolTorrentTest, MktorrentHashesMatch) {
    if (!HaveCommand("mktorrent")) GTEST_SKIP() << "mktorrent is not installed";
    for (int log2 : {15, 16, 20}) {
        for (const char* source : {"single.bin", "multi"}) {
            const std::string out = dir_ / ("mk-" + std::to_string(log2) + source + ".torrent");
            ASSERT_TRUE(Shell("timeout 120 mktorrent -l " + std::to_string(log2) + " -a " +
                              kTracker + " -o " + Quote(out) + " " + Quote(dir_ / source) +
                              " >/dev/null 2>&1"));
            made_.push_back({out, 1u << log2});
        }
    }
    CheckEveryTorrent();
}

TEST_F(ToolTorrentTest, TransmissionCreateHashesMatch) {
    if (!HaveCommand("transmission-create")) GTEST_SKIP() << "transmission-create is missing";
    for (int kib : {32, 64, 1024}) {
        for (const char* source : {"single.bin", "multi"}) {
            const std::string out = dir_ / ("tr-" + std::to_string(kib) + source + ".torrent");
            ASSERT_TRUE(Shell("timeout 120 transmission-create -s " + std::to_string(kib) + " -t " +
                              kTracker + " -o " + Quote(out) + " " + Quote(dir_ / source) +
                              " >/dev/null 2>&1"));
            made_.push_back({out, static_cast<uint32_t>(kib) * 1024});
        }
    }
    CheckEveryTorrent();
}

// libtorrent makes v1-only and hybrid (v1 + v2, with pad files) torrents; the v1 info hash of
// both is the SHA-1 of the "info" bytes.
TEST_F(ToolTorrentTest, LibtorrentHashesMatch) {
    const std::string python = LibtorrentPython();
    if (python.empty()) GTEST_SKIP() << "python3-libtorrent is not installed";
    const std::string script =
        "import sys, os, libtorrent as lt\n"
        "root, tracker = sys.argv[1], sys.argv[2]\n"
        "for size in (32768, 65536, 1 << 20):\n"
        "    for source in ('single.bin', 'multi'):\n"
        "        for kind, flags in (('v1', lt.create_torrent.v1_only), ('hybrid', 0)):\n"
        "            fs = lt.file_storage()\n"
        "            lt.add_files(fs, os.path.join(root, source))\n"
        "            t = lt.create_torrent(fs, size, flags=flags)\n"
        "            t.add_tracker(tracker)\n"
        "            lt.set_piece_hashes(t, root)\n"
        "            out = os.path.join(root, 'lt-%s-%d-%s.torrent' % (kind, size, source))\n"
        "            open(out, 'wb').write(lt.bencode(t.generate()))\n"
        "            print(size, out)\n";
    ASSERT_TRUE(FileWriteAll(dir_ / "make.py", script));
    std::optional<std::string> out =
        Output(python + " " + Quote(dir_ / "make.py") + " " + Quote(dir_.path()) + " " + kTracker);
    ASSERT_TRUE(out);
    for (size_t at = 0; at < out->size();) {
        const size_t end = out->find('\n', at);
        const std::string line = out->substr(at, end - at);
        const size_t space = line.find(' ');
        made_.push_back(
            {line.substr(space + 1), static_cast<uint32_t>(std::stoul(line.substr(0, space)))});
        at = end + 1;
    }
    ASSERT_EQ(made_.size(), 12u);
    CheckEveryTorrent();
}

}  // namespace
}  // namespace kv
