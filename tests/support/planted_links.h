// Links planted beside a file that the program is about to save, the way another local user
// could plant them in a shared or careless folder: each points at a victim file elsewhere.
// A save must never write through them, and must replace the target itself atomically.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace kv::test {

class PlantedLinks {
  public:
    // Links at the names a temporary file beside `target` is likely to get, each to its own
    // victim in `victims_dir`, which holds "victim" text.
    PlantedLinks(const std::string& target, const std::string& victims_dir) {
        const std::filesystem::path path(target);
        const std::string name = path.filename().string();
        const std::string folder = path.parent_path().string();
        for (const std::string& link :
             {name + ".tmp", name + ".new", name + "~", "." + name + ".tmp", "." + name + ".swp",
              name + ".tmp.0", name + ".part"}) {
            const std::string victim = victims_dir + "/victim-of-" + link;
            std::ofstream(victim) << "victim";
            links_.push_back({folder + "/" + link, victim});
            EXPECT_EQ(::symlink(victim.c_str(), links_.back().link.c_str()), 0) << link;
        }
    }

    // Every link still a link to its victim, every victim as it was.
    void ExpectUntouched() const {
        for (const Planted& p : links_) {
            std::error_code ec;
            EXPECT_TRUE(std::filesystem::is_symlink(p.link, ec)) << p.link;
            EXPECT_EQ(std::filesystem::read_symlink(p.link, ec).string(), p.victim) << p.link;
            std::ifstream in(p.victim);
            EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "victim") << p.victim;
        }
    }

    // The names in `folder` other than the planted links: what a save left behind.
    std::vector<std::string> OtherNames(const std::string& folder) const {
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(folder)) {
            bool planted = false;
            for (const Planted& p : links_)
                planted |= entry.path().string() == p.link;
            if (!planted) names.push_back(entry.path().filename().string());
        }
        std::sort(names.begin(), names.end());
        return names;
    }

  private:
    struct Planted {
        std::string link;
        std::string victim;
    };
    std::vector<Planted> links_;
};

}  // namespace kv::test
