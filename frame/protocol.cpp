#include "frame/protocol.h"

#include "frame/memory.h"

namespace qv {
namespace {

int create(const Texture &t, SampleRecord &rec) {
    // The pointer is stored before it is tested: a failed allocation leaves
    // params null.
    auto *block = static_cast<unsigned char *>(memAlloc(t.blockSize));
    rec.params = block;
    if (block == nullptr) return -1;
    if (t.defaults != nullptr) std::memcpy(block, t.defaults, t.blockSize);
    if (t.prepare != nullptr) t.prepare(block);
    return 0;
}

int destroy(const Texture &t, SampleRecord &rec) {
    auto *block = static_cast<unsigned char *>(rec.params);
    if (block != nullptr) {
        if (t.release != nullptr) t.release(block);
        memFree(block);
    }
    rec.params = nullptr;
    return 0;
}

} // namespace

int dispatchCommand(const Texture &t, int command, void *record) {
    SampleRecord &rec = *static_cast<SampleRecord *>(record);
    auto *block = static_cast<unsigned char *>(rec.params);
    switch (command) {
    case CmdCreate: return create(t, rec);
    case CmdDestroy: return destroy(t, rec);
    case CmdParamCount: return t.count;
    case CmdValidate:
        // Before CmdCreate or after CmdDestroy there is no block to validate.
        if (block == nullptr && t.defaults != nullptr) return -1;
        return t.validate != nullptr ? t.validate(block, rec) : 0;
    default: break;
    }
    if (command < 0 && command >= -t.count) {
        // Describe: the descriptor goes over the start of the record.
        std::memcpy(record, &t.descriptors[-command - 1], sizeof(ParamDescriptor));
        return 0;
    }
    if (t.other != nullptr) t.other(rec);
    return 0;
}

} // namespace qv
