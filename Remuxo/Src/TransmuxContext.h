// The state of one open conversion handle.
#pragma once

#include "Remuxo/Remuxo.h"
#include "Tools/RXFile.h"
#include "common/DebugDump.h"

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace Korvel::Remuxo {

class ITransmux;

using ExceptionCallback = void (*)(int32_t code, void* user);
using InfoCallback = void (*)(int32_t type, const uint8_t* data, uint32_t length, void* user);

/// How output leaves a handle; operations refuse a handle whose mode is kOutputNone.
enum OutputMode : uint32_t { kOutputNone = 0, kOutputFile = 1, kOutputCallback = 2 };

/// A parsing library handle that is destroyed with its owner.
class ParserHandle {
public:
    ParserHandle() = default;
    explicit ParserHandle(uint64_t handle) : m_handle(handle) {}
    ParserHandle(ParserHandle&& other) noexcept : m_handle(std::exchange(other.m_handle, 0)) {}
    ParserHandle& operator=(ParserHandle&& other) noexcept
    {
        Reset(std::exchange(other.m_handle, 0));
        return *this;
    }
    ~ParserHandle() { Reset(); }

    uint64_t Get() const { return m_handle; }
    explicit operator bool() const { return m_handle != 0; }
    void Reset(uint64_t handle = 0);

private:
    uint64_t m_handle = 0;
};

/// Pieces of positioned output not yet handed to the caller, in the order the writer gave them.
struct HeldOutput {
    struct Piece {
        std::vector<uint8_t> bytes;
        uint64_t offset;
        int32_t origin;
    };
    bool holding = false;
    size_t size = 0;
    std::vector<Piece> pieces;
};

struct CTransmuxContext {
    CTransmuxContext();
    ~CTransmuxContext();

    // The parser goes first when the context is destroyed: that ends a file parser's thread before the converter,
    // which the thread feeds, goes away.
    std::unique_ptr<ITransmux> converter;
    ParserHandle parser;
    ParserHandle nestedParser;
    std::vector<uint8_t> outputBuffer; ///< Handed to the converter with every frame; empty unless the open asks.

    RX_DataCallback dataCallback = nullptr;
    RX_PosCallback positionedCallback = nullptr;
    RX_FrameCallback frameCallback = nullptr;
    void* user = nullptr;
    ExceptionCallback exceptionCallback = nullptr;
    void* exceptionUser = nullptr;
    InfoCallback infoCallback = nullptr;
    void* infoUser = nullptr;

    int32_t targetType = -1;
    CRXFile targetFile;
    /// The target file's name when this conversion made it (no file had the name before), so that a conversion
    /// that converted nothing leaves nothing behind; empty otherwise.
    std::string madeTarget;
    uint32_t outputMode = kOutputCallback;
    std::vector<uint8_t> keyCopy; ///< The last AES key of key type 1, for the key check.
    uint32_t nestedCount = 0;
    int32_t parseType = -1; ///< -1 for stream sources.
    uint32_t startThreshold = 0;
    bool passThroughStopped = false;
    /// A write of this handle's own output failed; reported once as RX_STOPPED.
    bool writeFailed = false;
    /// Frames the parsers have given; none by the end of the input means the source held nothing to convert.
    uint64_t framesTaken = 0;
    /// Frames passed to the output unchanged, past the converter.
    uint64_t framesPassed = 0;
    /// The open gives the converter no output: the handle delivers native frames passed through, or nothing.
    bool nativeOnly = false;
    /// A copy of a key-frame body whose first bytes the custom change lowers; the parser's bytes stay as they are.
    std::vector<uint8_t> changedBody;
    /// The converter's output to the positioned callback, held back until it has written a frame: a conversion
    /// that converts nothing hands the caller nothing, not even the head that its writer made at the open.
    HeldOutput held;

    CDbgStreamSave inputDump;
    CDbgStreamSave outputDump;
};

/// Marks the calling thread, for the scope's life, as running the conversion of a context (and so, perhaps, a
/// callback of the caller), so that the callback cannot close the handle under the call that runs it. Other
/// threads are not affected: they wait for the slot, or, beside a file parser's thread, end that thread first.
class CallbackScope {
public:
    explicit CallbackScope(const CTransmuxContext& context);
    ~CallbackScope();
    CallbackScope(const CallbackScope&) = delete;
    CallbackScope& operator=(const CallbackScope&) = delete;

private:
    friend bool InCallbackOf(const CTransmuxContext& context);
    const CTransmuxContext* m_context;
    CallbackScope* m_outer;
};

/// Whether the calling thread runs inside a CallbackScope of the context.
bool InCallbackOf(const CTransmuxContext& context);

/// The converter's positioned output: held while the context holds it, else handed to the caller's callback.
void HoldOrDeliver(const uint8_t* data, uint32_t length, uint64_t offset, int32_t origin, void* context);
/// Hands what is held to the caller's callback and holds no more; `keep` false drops it instead.
void ReleaseHeldOutput(CTransmuxContext& context, bool keep);

/// The target types of the native format, into which native streams pass as they came, whole frames and all.
bool IsKavTarget(int32_t type);

} // namespace Korvel::Remuxo
