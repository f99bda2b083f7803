/*
 * Serves a texture editor's requests from sessions that each hold their own texture instances. A
 * request resolves the texture name, gets its session (which also renews its timeout), locks that
 * session and creates the instance on first use; edits, forms, renders and command lines then work
 * on that instance's block. A background thread drops sessions that have been idle too long. Two
 * kinds of lock divide the state: the editor's mutex_ covers the session table and the lastSeen
 * times, each session's mutex covers its instances. The code here never holds both at once, and
 * session() gives mutex_ back before a caller locks the session. Picture names are checked against
 * the configured directories before they reach a block.
 */
#include "host/editor.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <system_error>

#include "host/error.h"
#include "host/json.h"
#include "host/picture.h"
#include "host/text.h"
#include "imgfile/imgfile.h"

namespace qvhost {

namespace fs = std::filesystem;

// Held by shared_ptr, so a request that is still running keeps its session alive after the table
// has dropped it. lastSeen belongs to the editor's mutex_, not to the mutex below.
struct Editor::Session {
    std::string id;
    std::chrono::steady_clock::time_point lastSeen;
    // Edits, validation and sampling of this session's instances, one at a time.
    std::mutex mutex;
    // Keyed by the address of the texture's description, so a session has at most one instance per
    // texture; filled on demand by Editor::instance.
    std::map<const TextureInfo *, std::unique_ptr<Instance>> instances;
};

namespace {

// An extension of the library's table of picture formats, in any case.
bool isPictureName(const fs::path &p) {
    // extension() keeps the leading dot, so the table's entries have to carry one to match.
    const std::string ext = lowerCase(p.extension().string());
    for (std::size_t i = 0; i < qv::kPictureFormatCount; ++i) {
        for (const char *known : qv::kPictureFormats[i].extensions) {
            if (known != nullptr && ext == lowerCase(known)) return true;
        }
    }
    return false;
}

// Within `root` (both canonical): root itself or below it.
bool inside(const fs::path &path, const fs::path &root) {
    // Compares whole path components, not characters: /a/pics2 is not inside /a/pics although the
    // text starts the same. A path that ends before root does is outside.
    auto r = root.begin(), p = path.begin();
    for (; r != root.end(); ++r, ++p) {
        if (p == path.end() || *p != *r) return false;
    }
    return true;
}

// A word of a shell command line, quoted when it needs to be.
std::string shellWord(const std::string &word) {
    // An empty word counts as not plain and becomes '', since otherwise it would vanish from the
    // command line.
    const bool plain = !word.empty() && std::all_of(word.begin(), word.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
               std::string_view("-_./,=:+@%").find(c) != std::string_view::npos;
    });
    if (plain) return word;
    std::string out = "'";
    // Nothing can be escaped inside single quotes, so a quote in the word closes the string, adds
    // an escaped quote and opens it again: it's becomes 'it'\''s'.
    for (char c : word) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

std::string programPath() {
#if defined(_WIN32)
    return "qvhost";
#else
    std::error_code ec;
    // When the link cannot be read, the bare name is left for the shell to find on its PATH.
    const fs::path self = fs::read_symlink("/proc/self/exe", ec);
    return ec ? "qvhost" : self.string();
#endif
}

} // namespace

// paths_ is built from options_.dirs after the options were moved in, which relies on options_
// being declared before paths_. The thread starts in the body, when every member that reap() uses
// exists.
Editor::Editor(const Library &library, EditorOptions options)
    : library_(library), options_(std::move(options)), paths_(options_.dirs) {
    reaper_ = std::thread([this] { reap(); });
}

// The reaper is joined before the table is cleared, so clearing needs no lock. No request may
// still be running on the editor by then.
Editor::~Editor() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    reaper_.join();
    sessions_.clear();
}

void Editor::reap() {
    std::unique_lock<std::mutex> lock(mutex_);
    while (!stopping_) {
        const auto now = std::chrono::steady_clock::now();
        std::vector<std::shared_ptr<Session>> closed;
        for (auto it = sessions_.begin(); it != sessions_.end();) {
            // The comparison is strict: with a timeout of 120 s, a session last seen at 0 s goes
            // in the first sweep after 120 s, not at 120 s exactly.
            if (now - it->second->lastSeen > options_.timeout) {
                // Moved out before the erase, so that erasing the entry does not destroy the
                // instances while mutex_ is held.
                closed.push_back(std::move(it->second));
                it = sessions_.erase(it);
            } else {
                ++it;
            }
        }
        // Destroyed without the lock: a request may still hold one of them.
        lock.unlock();
        closed.clear();
        lock.lock();
        // The wait has no condition, so an early wake-up merely sweeps sooner. If stopping_ is set
        // while the lock is released above, the notification can come before this wait; the 250 ms
        // limit then bounds how long the destructor waits.
        wake_.wait_for(lock, std::chrono::milliseconds(250));
    }
}

std::string Editor::openSession() {
    auto s = std::make_shared<Session>();
    s->id = randomToken();
    s->lastSeen = std::chrono::steady_clock::now();
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Tested and inserted under one lock, so simultaneous requests cannot exceed the limit
        // together. With maxSessions at 32, the 33rd is refused. Timed-out sessions count until
        // the reaper has removed them.
        if (static_cast<int>(sessions_.size()) >= options_.maxSessions) {
            throw EditorError(429, "too many editors are open (" + std::to_string(options_.maxSessions) +
                                       "): close a tab or wait for closed ones to time out");
        }
        sessions_[s->id] = s;
    }
    return "{\"session\": " + jsonString(s->id) + ", \"timeout\": " + std::to_string(options_.timeout.count()) + "}";
}

void Editor::closeSession(const std::string &id) {
    std::shared_ptr<Session> s;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        const auto it = sessions_.find(id);
        if (it == sessions_.end()) throw EditorError(404, "no such session");
        // Taken over by the outer s, so the session is released after mutex_ is unlocked, and
        // destroyed later still if a request holds it.
        s = std::move(it->second);
        sessions_.erase(it);
    }
}

// Looking the session up is what renews it; an unknown id throws 404.
void Editor::touch(const std::string &id) { session(id); }

int Editor::sessionCount() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return static_cast<int>(sessions_.size());
}

// Renews lastSeen at the start of a request only. A request that outlasts the timeout may lose its
// table entry, but the returned pointer lets it finish.
std::shared_ptr<Editor::Session> Editor::session(const std::string &id) {
    std::lock_guard<std::mutex> lock(mutex_);
    const auto it = sessions_.find(id);
    if (it == sessions_.end()) throw EditorError(404, "no such session (it may have timed out): reload the page");
    it->second->lastSeen = std::chrono::steady_clock::now();
    return it->second;
}

const TextureInfo &Editor::textureNamed(const std::string &name) const {
    const TextureInfo *t = findTexture(name);
    if (t == nullptr) throw EditorError(404, "unknown texture \"" + name + "\"; the textures are " + textureNames());
    return *t;
}

// The caller must hold s.mutex. The returned reference stays valid while the session lives, as
// entries are erased only when creation fails.
Instance &Editor::instance(Session &s, const TextureInfo &texture) {
    auto &slot = s.instances[&texture];
    if (slot) return *slot;
    std::string why;
    const QvEntryPoint entry = library_.find(texture, &why);
    if (entry == nullptr) {
        s.instances.erase(&texture);
        throw EditorError(404, std::string(texture.name) + " is unavailable: " + why);
    }
    try {
        // Goes into the slot only after construction and validation ran without a Failure. The
        // search paths are set first because validation is where a texture looks for its picture.
        // paths_ is declared before sessions_, so it outlives the table.
        auto made = std::make_unique<Instance>(texture, entry);
        made->setSearchPaths(&paths_);
        std::vector<Instance::Change> changes;
        made->validate(&changes);
        slot = std::move(made);
    } catch (const Failure &f) {
        s.instances.erase(&texture);
        throw EditorError(500, f.what());
    }
    return *slot;
}

// Gives sorted names without duplicates. The limit of 2000 counts names over all directories
// before duplicates are removed, so the result can be shorter even when more pictures exist.
std::vector<std::string> Editor::pictures() const {
    std::vector<std::string> names;
    constexpr std::size_t kMaxPictures = 2000;
    for (const std::string &dir : options_.dirs) {
        std::error_code ec;
        const fs::path root = fs::canonical(dir, ec);
        // A directory that cannot be resolved is passed over; an error during the walk ends that
        // directory's listing but keeps the names found so far.
        if (ec) continue;
        for (fs::recursive_directory_iterator it(root, fs::directory_options::skip_permission_denied, ec), end;
             !ec && it != end && names.size() < kMaxPictures; it.increment(ec)) {
            // Entries directly in root have depth 0, so a/b/c/d/x.bmp (depth 4) is listed, while
            // anything one folder deeper is skipped and not descended into.
            if (it.depth() > 4) {
                it.disable_recursion_pending();
                continue;
            }
            const fs::path rel = it->path().lexically_relative(root);
            if (!isPictureName(rel)) continue;
            std::string why;
            const std::string name = rel.generic_string();
            // The same check that edit() applies, so the list offers no name that an edit would
            // refuse for its location, such as a link that leads out of the directory.
            if (refusePicture(name, &why) == 0) names.push_back(name);
        }
    }
    // unique() removes only neighbours, hence the sort. A name present in two directories appears
    // once.
    std::sort(names.begin(), names.end());
    names.erase(std::unique(names.begin(), names.end()), names.end());
    return names;
}

// Returns 0 when the name may be used, otherwise an HTTP status with the reason in *why, which is
// left alone on success. Tests on the text come first, then tests on the files.
int Editor::refusePicture(const std::string &name, std::string *why) const {
    if (name.empty()) return 0; // no picture: the texture renders white
    if (options_.dirs.empty()) {
        *why = "this editor was started without --dir: it shows no pictures";
        return 403;
    }
    const fs::path p(name);
    // The size test leaves room for the terminating zero, and an embedded zero would make a C
    // string end earlier than the name checked here. Rooted names must go before the join below,
    // because root / p discards root when p is absolute.
    if (name.size() > QV_FILE_NAME_SIZE - 1 || name.find('\0') != std::string::npos || p.is_absolute() ||
        p.has_root_name() || p.has_root_directory()) {
        *why = "\"File:\" takes a picture's name relative to the --dir directories, not \"" + name + "\"";
        return 403;
    }
    // Works on components: a..b.bmp passes, while a/../b.bmp is refused even though it would stay
    // inside.
    for (const fs::path &part : p) {
        if (part == "..") {
            *why = "\"File:\" names no picture outside the --dir directories (\"..\" in \"" + name + "\")";
            return 403;
        }
    }
    // Wherever the library may find the name, it must be a picture file
    // within that directory, also through symbolic links.
    bool found = false;
    // Does not stop at the first hit: one directory where the name leads outside, or to something
    // other than a regular file, refuses it for all.
    for (const std::string &dir : options_.dirs) {
        std::error_code ec;
        const fs::path root = fs::canonical(dir, ec);
        if (ec) continue;
        const fs::path candidate = root / p;
        // symlink_status does not follow the link, so a dangling link counts as present;
        // canonical() then fails on it and the name is refused instead of passed over.
        if (!fs::exists(fs::symlink_status(candidate, ec))) continue;
        const fs::path real = fs::canonical(candidate, ec);
        if (ec || !inside(real, root)) {
            *why = "\"" + name + "\" leads outside the --dir directory " + dir;
            return 403;
        }
        if (!fs::is_regular_file(real, ec)) {
            *why = "\"" + name + "\" in " + dir + " is not a picture file";
            return 403;
        }
        found = true;
    }
    if (!found) {
        *why = "no picture \"" + name + "\" in the --dir directories";
        return 404;
    }
    return 0;
}

std::string Editor::catalog() const {
    std::string out = texturesJson(library_);
    // Cuts the closing brace and whatever follows it; the last string appended below closes the
    // object again.
    out.resize(out.rfind('}')); // the object stays open for more members
    out += ",\n \"pictures\": [";
    const std::vector<std::string> names = pictures();
    for (std::size_t i = 0; i < names.size(); ++i) out += (i ? ", " : "") + jsonString(names[i]);
    out += "],\n \"limits\": {\"side\": " + std::to_string(kEditorMaxSide) +
           ", \"samples\": " + std::to_string(kMaxSamples) + ", \"work\": " + std::to_string(kEditorMaxSamples) +
           "},\n \"defaults\": {\"size\": \"" + std::to_string(View{}.width) + "x" + std::to_string(View{}.height) +
           "\", \"window\": \"" + std::to_string(View{}.u0) + "," + std::to_string(View{}.v0) + "," +
           std::to_string(View{}.u1) + "," + std::to_string(View{}.v1) + "\"}}\n";
    return out;
}

std::string Editor::form(const std::string &id, const std::string &name) {
    const TextureInfo &texture = textureNamed(name);
    const auto s = session(id);
    std::lock_guard<std::mutex> lock(s->mutex);
    Instance &in = instance(*s, texture);
    std::string out = "{\"texture\": " + jsonString(texture.name) + ", \"parameters\": [";
    for (std::size_t i = 0; i < in.params().size(); ++i) {
        out += (i ? ", " : "") + jsonParam(in.params()[i], in.block(), "value");
    }
    return out + "]}";
}

// Runs as check, store, validate, report. Validation may alter other parameters than the edited
// one, so the answer covers them all.
std::string Editor::edit(const std::string &id, const std::string &name, const std::string &label,
                         const std::string &value) {
    const TextureInfo &texture = textureNamed(name);
    const auto s = session(id);
    std::lock_guard<std::mutex> lock(s->mutex);
    Instance &in = instance(*s, texture);
    const auto param = std::find_if(in.params().begin(), in.params().end(), [&](const Param &p) { return p.label == label; });
    if (param == in.params().end()) {
        throw EditorError(400, std::string(texture.name) + " has no parameter \"" + label + "\"");
    }
    // Must come before the value is stored, as validation would already look for the file.
    if (param->type == ParamFile) {
        std::string why;
        if (const int status = refusePicture(value, &why); status != 0) throw EditorError(status, why);
    }
    // Kept as text because storeValue takes text, so a refused edit can be undone the same way it
    // was made.
    const std::string old = formatValue(*param, in.block());
    try {
        storeValue(*param, value, in.block());
    } catch (const UsageError &e) {
        throw EditorError(400, e.what()); // nothing was stored
    }
    // Taken after storing and before validating, so "changed" means changed by validation, not by
    // the user. If 0 is stored and validation raises it to 1, the answer has value 1, "changed"
    // true and "sent" 0.
    const std::vector<std::string> sent = formatAll(in.params(), in.block());
    std::vector<Instance::Change> changes;
    if (in.validate(&changes) != 0) {
        // Back to the value before, validated again as it was.
        storeValue(*param, old, in.block());
        in.validate(&changes);
        throw EditorError(422, "the library refused " + std::string(texture.name) + "'s \"" + label + "\" = \"" +
                                   value + "\"" + (param->type == ParamFile ? ": it is no picture the library reads" : ""));
    }
    std::string out = "{\"texture\": " + jsonString(texture.name) + ", \"parameters\": [";
    for (std::size_t i = 0; i < in.params().size(); ++i) {
        std::string p = jsonParam(in.params()[i], in.block(), "value");
        // Drops the object's closing brace to add members; it is put back when p is appended to
        // out.
        p.pop_back();
        const std::string now = formatValue(in.params()[i], in.block());
        p += ", \"changed\": " + std::string(now != sent[i] ? "true" : "false");
        if (now != sent[i]) p += ", \"sent\": " + jsonString(sent[i]);
        out += (i ? ", " : "") + p + "}";
    }
    return out + "]}";
}

void Editor::checkView(int variant, const TextureInfo &texture, const View &view) {
    if (variant < 0 || variant >= texture.variants) {
        throw EditorError(400, std::string(texture.name) + " has variants 0 to " + std::to_string(texture.variants - 1) +
                                   ", not " + std::to_string(variant));
    }
    if (view.width > kEditorMaxSide || view.height > kEditorMaxSide) {
        throw EditorError(400, "the editor renders pictures of at most " + std::to_string(kEditorMaxSide) +
                                   " pixels a side; qvhost render makes larger ones");
    }
    if (view.samples < 1 || view.samples > kMaxSamples) {
        throw EditorError(400, "samples takes 1 to " + std::to_string(kMaxSamples));
    }
    // Samples count per side of a pixel, hence the square. At 4096 x 4096, 2 gives 67,108,864 and
    // passes, while 3 gives 150,994,944, above the limit of 134,217,728. The first factor makes
    // the whole product 64-bit.
    if (std::int64_t{view.width} * view.height * view.samples * view.samples > kEditorMaxSamples) {
        throw EditorError(400, "the picture would take more than " + std::to_string(kEditorMaxSamples) +
                                   " samples: make it smaller or take fewer samples a pixel");
    }
}

std::string Editor::renderPng(const std::string &id, const std::string &name, int variant, const View &view) {
    const TextureInfo &texture = textureNamed(name);
    // Checked before the session is looked up, so a refused view neither renews the session nor
    // creates an instance.
    checkView(variant, texture, view);
    const auto s = session(id);
    Picture picture;
    {
        // Held for the whole render, so no edit can change the block halfway through a picture.
        // The PNG is encoded after the lock is released.
        std::lock_guard<std::mutex> lock(s->mutex);
        picture = render(instance(*s, texture), variant, view, options_.threads);
    }
    return encodePng(picture);
}

std::string Editor::commandLine(const std::string &id, const std::string &name, int variant, const View &view) {
    const TextureInfo &texture = textureNamed(name);
    checkView(variant, texture, view);
    const auto s = session(id);
    // Words stay unquoted until the final loop, which quotes each as a whole: File:=my sky.png
    // becomes one quoted word.
    std::vector<std::string> words = {programPath(), "render", lowerCase(texture.name)};
    if (variant != 0) words.insert(words.end(), {"--variant", std::to_string(variant)});
    {
        std::lock_guard<std::mutex> lock(s->mutex);
        Instance &in = instance(*s, texture);
        // The values that differ from a new block's.
        Instance fresh(texture, in.entry());
        for (std::size_t i = 0; i < in.params().size(); ++i) {
            const std::string now = formatValue(in.params()[i], in.block());
            // Compares the formatted text, the same form that --set receives. A default that
            // validation changed differs too and is therefore written out.
            if (now != formatValue(fresh.params()[i], fresh.block())) {
                words.insert(words.end(), {"--set", in.params()[i].label + "=" + now});
            }
        }
    }
    const View defaults;
    words.insert(words.end(), {"--size", std::to_string(view.width) + "x" + std::to_string(view.height)});
    // Any differing edge writes all four. The values here and for --depth are joined by = so that
    // one starting with a minus sign stays in the same word as its option.
    if (view.u0 != defaults.u0 || view.v0 != defaults.v0 || view.u1 != defaults.u1 || view.v1 != defaults.v1) {
        words.insert(words.end(), {"--window=" + std::to_string(view.u0) + "," + std::to_string(view.v0) + "," +
                                   std::to_string(view.u1) + "," + std::to_string(view.v1)});
    }
    if (view.plane != defaults.plane) words.insert(words.end(), {"--plane", planeName(view.plane)});
    if (view.depth != defaults.depth) words.insert(words.end(), {"--depth=" + std::to_string(view.depth)});
    if (view.samples != defaults.samples) words.insert(words.end(), {"--samples", std::to_string(view.samples)});
    // Made absolute so that the line also works from another working directory; the order of the
    // directories is kept.
    for (const std::string &dir : options_.dirs) words.insert(words.end(), {"--dir", fs::absolute(dir).string()});
    if (!options_.libraryArgument.empty()) {
        words.insert(words.end(), {"--library", fs::absolute(options_.libraryArgument).string()});
    }
    words.insert(words.end(), {"-o", pictureName(texture, variant)});
    std::string line;
    for (const std::string &w : words) line += (line.empty() ? "" : " ") + shellWord(w);
    return line;
}

} // namespace qvhost
