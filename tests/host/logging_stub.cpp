// A stand-in for the library that says on stderr, one line a call, which
// command it was sent, so that a test reads the order of qvhost's calls next
// to qvhost's own messages. It has two textures in the places of real ones:
//   Brick: the parameters "Width" (int) and "Shade" (color); validation
//          refuses a negative width.
//   Tile:  reports more parameters than any form has.
#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "qv001.h"

namespace {

struct Block {
    std::int16_t width;
    std::int16_t shade[3];
};

const ParamDescriptor kForm[] = {
    {ParamInt, "Width", offsetof(Block, width)},
    {ParamColor, "Shade", offsetof(Block, shade)},
};
constexpr int kFormSize = 2;

void say(const char *format, ...) {
    std::va_list args;
    va_start(args, format);
    std::fputs("stub: ", stderr);
    std::vfprintf(stderr, format, args);
    std::fputs("\n", stderr);
    std::fflush(stderr);
    va_end(args);
}

Block *blockOf(SampleRecord *rec) { return static_cast<Block *>(rec->params); }

int answer(SampleRecord *rec, int command, int paramCount) {
    switch (command) {
    case CmdCreate:
        say("create%s", rec->params != nullptr ? " over a live block" : "");
        rec->params = std::calloc(1, sizeof(Block));
        return rec->params != nullptr ? 0 : -1;
    case CmdDestroy:
        say("destroy");
        std::free(rec->params);
        rec->params = nullptr;
        return 0;
    case CmdParamCount: say("count"); return paramCount;
    case CmdValidate: {
        const Block *b = blockOf(rec);
        if (b == nullptr) return say("validate without a block"), -1;
        say("validate Width=%d Shade=%d,%d,%d", b->width, b->shade[0], b->shade[1], b->shade[2]);
        return b->width < 0 ? -1 : 0;
    }
    default: break;
    }
    if (command < 0 && -command <= kFormSize) {
        say("describe %d", -command);
        std::memcpy(rec, &kForm[-command - 1], sizeof(ParamDescriptor));
        return 0;
    }
    say(rec->params != nullptr ? "sample %d" : "sample %d without a block", command);
    rec->red = rec->green = rec->blue = 0;
    return 0;
}

} // namespace

extern "C" int QV_CALL QVBrick(int command, void *record) {
    return answer(static_cast<SampleRecord *>(record), command, kFormSize);
}

extern "C" int QV_CALL QVTile(int command, void *record) {
    return answer(static_cast<SampleRecord *>(record), command, 65);
}
