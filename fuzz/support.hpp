#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>

#include <nlohmann/json.hpp>

#include "fuzz/targets.hpp"
#include "quelvar/crypto/crypto.hpp"

// What the target bodies share: the input as text or JSON, a file to hand to readers, and the
// check that throws Finding.
namespace quelvar::fuzz::support {

inline std::string_view text_of(const std::uint8_t* data, std::size_t size) {
    return size == 0 ? std::string_view{} : std::string_view(reinterpret_cast<const char*>(data), size);
}

// The input parsed as JSON with members in input order, or a discarded value when it is not JSON.
inline nlohmann::ordered_json json_of(std::string_view text) {
    return nlohmann::ordered_json::parse(text, nullptr, false);
}

// Throws Finding with `what` unless `holds`.
inline void check(bool holds, const std::string& what) {
    if (!holds) throw Finding(what);
}

// One folder under the system temporary folder for the whole process; `write` replaces the
// file `name` in it with `text` and returns its path.
class Scratch {
public:
    static std::filesystem::path write(std::string_view name, std::string_view text) {
        const auto path = folder().path_ / name;
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write(text.data(), static_cast<std::streamsize>(text.size()));
        out.close();
        if (!out) throw std::runtime_error("fuzz: cannot write " + path.string());
        return path;
    }

    Scratch(const Scratch&) = delete;
    Scratch& operator=(const Scratch&) = delete;
    ~Scratch() {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }

private:
    Scratch() {
        std::string pattern = (std::filesystem::temp_directory_path() / "quelvar-fuzz-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("fuzz: mkdtemp failed");
        path_ = pattern;
    }
    static Scratch& folder() {
        static Scratch scratch;
        return scratch;
    }
    std::filesystem::path path_;
};

}  // namespace quelvar::fuzz::support
