// The editor behind `qvhost serve`: sessions, one per browser tab, each with
// texture instances of its own (created, edited, validated, sampled and
// destroyed through the protocol), the pictures that "File:" may name, and
// the command line that renders what a session shows. Everything here
// answers in JSON or picture bytes and reports a refused request as an
// EditorError with the HTTP status that fits it.
#pragma once

#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "host/plugin.h"
#include "host/render.h"

namespace qvhost {

class EditorError : public std::runtime_error {
public:
    EditorError(int status, const std::string &message) : std::runtime_error(message), status_(status) {}
    int status() const { return status_; }

private:
    int status_;
};

struct EditorOptions {
    std::vector<std::string> dirs; // the pictures' directories (--dir), in order
    std::string libraryArgument;   // --library as given; empty for the default
    int threads = 1;
    std::chrono::seconds timeout{120}; // a session without requests for this long is closed
    int maxSessions = 32;
};

// What one request may ask to render: each side, and samples in all.
constexpr int kEditorMaxSide = 4096;
constexpr std::int64_t kEditorMaxSamples = std::int64_t{1} << 27;

class Editor {
public:
    // Throws UsageError for directories that SearchPaths refuses.
    Editor(const Library &library, EditorOptions options);
    // Closes every session (their instances are destroyed).
    ~Editor();
    Editor(const Editor &) = delete;
    Editor &operator=(const Editor &) = delete;

    // {"session": ID, "timeout": SECONDS}.
    std::string openSession();
    void closeSession(const std::string &id);
    // Keeps a session open.
    void touch(const std::string &id);
    int sessionCount() const;

    // The textures (as list --json gives them), the pictures and the limits.
    std::string catalog() const;
    // The texture's form in the session, with the values the block holds:
    // {"texture", "parameters": [{"label", "type", "value"}]}. The instance
    // is created (and validated) on first use.
    std::string form(const std::string &id, const std::string &texture);
    // Stores the value, validates and gives back the values that validation
    // kept, each marked "changed" when validation changed it. A value that
    // does not fit, or that validation refuses, changes nothing.
    std::string edit(const std::string &id, const std::string &texture, const std::string &label,
                     const std::string &value);
    // The picture as PNG bytes.
    std::string renderPng(const std::string &id, const std::string &texture, int variant, const View &view);
    // The qvhost render command line that makes the same picture.
    std::string commandLine(const std::string &id, const std::string &texture, int variant, const View &view);

    // Pictures in the directories that "File:" may name, relative names.
    std::vector<std::string> pictures() const;
    // Checks the view against the editor's limits; throws EditorError 400.
    static void checkView(int variant, const TextureInfo &texture, const View &view);

private:
    struct Session;
    std::shared_ptr<Session> session(const std::string &id);
    const TextureInfo &textureNamed(const std::string &name) const;
    Instance &instance(Session &s, const TextureInfo &texture);
    // Empty when "File:" may hold the name; else why not, and the status.
    int refusePicture(const std::string &name, std::string *why) const;
    void reap();

    const Library &library_;
    EditorOptions options_;
    SearchPaths paths_;
    mutable std::mutex mutex_;
    std::map<std::string, std::shared_ptr<Session>> sessions_;
    std::condition_variable wake_;
    bool stopping_ = false;
    std::thread reaper_;
};

} // namespace qvhost
