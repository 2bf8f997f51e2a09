/*
 * Wraps payloads in envelopes and unwraps them. Seal and SealInPlace deflate the payload when
 * asked and encrypt it in CBC mode under a fresh random IV when a cipher is chosen; FinishSeal
 * then writes the header of magic, version, kind, flags, cipher id, plain length, body length and
 * a CRC-32 of the plain payload, with every length big-endian. Open walks the same path backwards:
 * it checks each header field and the declared lengths against the limits and against each other
 * before it copies or decrypts anything, then decrypts, inflates exactly the declared size and
 * compares the CRC. The Info table, indexed by the cipher's numeric value, ties each cipher to its
 * Botan mode name, block size and default key, and each thread caches one keyed Botan mode per
 * cipher and direction for the default keys.
 */
#include "remoting/envelope.h"

#include <botan/cipher_mode.h>
#include <botan/exceptn.h>
#include <botan/system_rng.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <string>

#include "remoting/errors.h"

namespace tovra::remoting {

namespace {

// The first four bytes of every envelope; Open and PeekSettings refuse any other start.
constexpr std::array<std::uint8_t, 4> kMagic = {'T', 'V', 'R', 'E'};
// Kept in header byte 4; an envelope with another value is refused rather than read.
constexpr std::uint8_t kVersion = 1;
// The only flag bit defined for header byte 6; any other bit set makes Open and PeekSettings
// refuse the envelope.
constexpr std::uint8_t kFlagCompressed = 0x01;
// Sizes the Info table and the per-thread mode caches; KnownCipher accepts exactly the ids below
// it, so 0 to 4 with the enum as it stands.
constexpr std::size_t kCipherCount = std::size(kAllCiphers);

// The framework's default keys. They are public (docs/protocol.md lists them): they keep
// traffic from being read at a glance, nothing more.
constexpr std::uint8_t kDesKey[8] = {0x54, 0x6F, 0x56, 0x72, 0x41, 0x2D, 0x44, 0x31};
constexpr std::uint8_t kBlowfishKey[16] = {0x54, 0x4F, 0x56, 0x52, 0x41, 0x2D, 0x42, 0x46,
                                           0x2D, 0x64, 0x65, 0x66, 0x61, 0x75, 0x6C, 0x74};
constexpr std::uint8_t kTwofishKey[16] = {0x54, 0x4F, 0x56, 0x52, 0x41, 0x2D, 0x54, 0x46,
                                          0x2D, 0x64, 0x65, 0x66, 0x61, 0x75, 0x6C, 0x74};
constexpr std::uint8_t kRijndaelKey[16] = {0x54, 0x4F, 0x56, 0x52, 0x41, 0x2D, 0x41, 0x45,
                                           0x53, 0x2D, 0x64, 0x65, 0x66, 0x61, 0x75, 0x6C};

// The facts of one cipher; block_size is 0 for no cipher, which removes the IV room and the
// padding from every size calculation below.
struct CipherInfo {
  std::string_view name;   // as error texts and docs name it
  const char* botan_mode;  // Botan's name of the mode
  std::size_t block_size;  // also the IV size
  std::span<const std::uint8_t> default_key;
};

// Looks a cipher up by its numeric value, so the rows must stay in enum order; an id past the end
// would index beyond the table, which is why Seal and Open check KnownCipher before they reach
// here.
const CipherInfo& Info(Cipher cipher) {
  static const CipherInfo infos[kCipherCount] = {
      {"none", nullptr, 0, {}},
      {"DES", "DES/CBC/PKCS7", 8, kDesKey},
      {"Blowfish", "Blowfish/CBC/PKCS7", 8, kBlowfishKey},
      {"TwoFish", "Twofish/CBC/PKCS7", 16, kTwofishKey},
      {"Rijndael", "AES-128/CBC/PKCS7", 16, kRijndaelKey},
  };
  return infos[static_cast<std::size_t>(cipher)];
}

// Writes big-endian: 0x00012345 becomes the bytes 00 01 23 45, the order GetU32 reads back.
void PutU32(std::uint8_t* out, std::uint32_t value) {
  out[0] = static_cast<std::uint8_t>(value >> 24);
  out[1] = static_cast<std::uint8_t>(value >> 16);
  out[2] = static_cast<std::uint8_t>(value >> 8);
  out[3] = static_cast<std::uint8_t>(value);
}

std::uint32_t GetU32(const std::uint8_t* in) {
  return (std::uint32_t{in[0]} << 24) | (std::uint32_t{in[1]} << 16) | (std::uint32_t{in[2]} << 8) |
         std::uint32_t{in[3]};
}

// Starts from zlib's initial value and feeds at most 1 GiB per call, so a 3 GiB payload takes
// three calls; an empty span skips the loop and returns the initial value.
std::uint32_t Crc32(std::span<const std::uint8_t> bytes) {
  uLong crc = crc32(0L, Z_NULL, 0);
  // zlib takes uInt lengths; feed large payloads in slices.
  const std::uint8_t* data = bytes.data();
  std::size_t left = bytes.size();
  while (left > 0) {
    const uInt slice = static_cast<uInt>(std::min<std::size_t>(left, 1u << 30));
    crc = crc32(crc, data, slice);
    data += slice;
    left -= slice;
  }
  return static_cast<std::uint32_t>(crc);
}

// Key schedules are costly (Blowfish's most of all), so every thread keeps one keyed
// encryptor and decryptor per cipher for the default keys and only restarts them per
// message with the new IV.
std::unique_ptr<Botan::Cipher_Mode> MakeMode(Cipher cipher, Botan::Cipher_Dir direction,
                                             std::span<const std::uint8_t> key) {
  auto mode = Botan::Cipher_Mode::create_or_throw(Info(cipher).botan_mode, direction);
  if (!mode->valid_keylength(key.size())) {
    throw ProtocolError("a key of " + std::to_string(key.size()) + " bytes does not suit the " +
                        std::string(Info(cipher).name) + " cipher");
  }
  mode->set_key(key.data(), key.size());
  return mode;
}

// Fills a slot the first time a thread needs it and keeps it for the thread's life; because the
// slots are thread_local, no lock is needed. Callers must call start() with the message's IV
// before each use, which resets the chaining state. A caller's own key never lands here; it gets a
// fresh mode from MakeMode.
Botan::Cipher_Mode& DefaultMode(Cipher cipher, Botan::Cipher_Dir direction) {
  thread_local std::array<std::unique_ptr<Botan::Cipher_Mode>, kCipherCount> encryptors;
  thread_local std::array<std::unique_ptr<Botan::Cipher_Mode>, kCipherCount> decryptors;
  auto& slot =
      (direction == Botan::ENCRYPTION ? encryptors : decryptors)[static_cast<std::size_t>(cipher)];
  if (!slot) {
    slot = MakeMode(cipher, direction, Info(cipher).default_key);
  }
  return *slot;
}

// The operating system's generator: thread-safe and without state of ours to tear down.
Botan::RandomNumberGenerator& Rng() {
  return Botan::system_rng();
}

// Cipher ids run without gaps from 0 up to kCipherCount - 1, matching the rows of the Info table.
bool KnownCipher(std::uint8_t id) {
  return id < kCipherCount;
}
// The two MessageKind values, kBin = 1 and kPost = 2.
bool KnownKind(std::uint8_t id) {
  return id == 1 || id == 2;
}

std::string Size(std::size_t bytes) {
  return std::to_string(bytes) + " bytes";
}

// deflate writes into `out` from `offset` on; returns the compressed size.
std::size_t Deflate(std::span<const std::uint8_t> plain, Bytes& out, std::size_t offset) {
  // The buffer grows to offset plus zlib's worst-case bound; compress2 then shrinks bound to the
  // real size, and the second resize cuts off the unused tail. The header and IV room before
  // offset stays untouched for FinishSeal to fill.
  uLongf bound = compressBound(static_cast<uLong>(plain.size()));
  out.resize(offset + bound);
  // The fastest level: on data packets it gives up about a tenth of the size for four times
  // the speed, and the network between client and server is rarely slower than deflate.
  const int rc = compress2(out.data() + offset, &bound, plain.data(),
                           static_cast<uLong>(plain.size()), Z_BEST_SPEED);
  // Any failure, such as running out of memory, becomes a ProtocolError that carries the zlib
  // code.
  if (rc != Z_OK) {
    throw ProtocolError("the message could not be compressed (zlib error " + std::to_string(rc) +
                        ")");
  }
  out.resize(offset + bound);
  return bound;
}

// Inflates exactly `expected` bytes, never more: a stream that would grow beyond that is
// refused as soon as it does, so a small hostile message cannot make us allocate much.
Bytes Inflate(std::span<const std::uint8_t> compressed, std::size_t expected) {
  // zlib cannot expand more than about 1032:1; no honest stream needs more room than this.
  const std::size_t most = compressed.size() * 1032 + 1024;
  // Example: expected 1000 gives a 1001-byte buffer, and if inflate fills all of it the stream is
  // longer than declared. The cap at most keeps a forged plain length from forcing a large
  // allocation for a small body.
  Bytes out(std::min(expected, most) + 1);  // one spare byte detects a longer stream
  z_stream stream{};
  if (inflateInit(&stream) != Z_OK) {
    throw ProtocolError("the message could not be decompressed (zlib could not start)");
  }
  struct End {
    z_stream* s;
    ~End() { inflateEnd(s); }
  } end{&stream};
  stream.next_in = const_cast<Bytef*>(compressed.data());
  stream.avail_in = static_cast<uInt>(compressed.size());
  stream.next_out = out.data();
  stream.avail_out = static_cast<uInt>(out.size());
  // Input and output room are both handed over in full, so a single call with Z_FINISH either ends
  // the stream or returns one of the states handled below.
  const int rc = inflate(&stream, Z_FINISH);
  if (rc == Z_STREAM_END) {
    // Ending with fewer bytes than declared is refused just like ending with more.
    if (stream.total_out != expected) {
      throw ProtocolError("the message inflates to " + Size(stream.total_out) + ", not the " +
                          Size(expected) + " its envelope declares");
    }
    // Bytes left after the stream's end would otherwise pass unnoticed.
    if (stream.avail_in != 0) {
      throw ProtocolError("the compressed message has " + Size(stream.avail_in) + " after its end");
    }
    out.resize(expected);
    return out;
  }
  // A full output buffer means the stream reached the spare byte, so it is longer than the
  // declared size.
  if ((rc == Z_BUF_ERROR || rc == Z_OK) && stream.avail_out == 0) {
    throw ProtocolError("the message inflates to more than the " + Size(expected) +
                        " its envelope declares");
  }
  // Z_BUF_ERROR with output room left means the input ran out before the stream ended.
  if (rc == Z_BUF_ERROR) {
    throw ProtocolError("the compressed message is truncated");
  }
  throw ProtocolError(std::string("the compressed message is damaged (zlib: ") +
                      (stream.msg ? stream.msg : "error " + std::to_string(rc)) + ")");
}

// An empty key stands for the cipher's default key.
std::span<const std::uint8_t> KeyFor(Cipher cipher, std::span<const std::uint8_t> key) {
  return key.empty() ? Info(cipher).default_key : key;
}

}  // namespace

// The id is checked first so that a value outside the enum yields "unknown" instead of indexing
// past the table.
std::string_view CipherName(Cipher cipher) {
  return KnownCipher(static_cast<std::uint8_t>(cipher)) ? Info(cipher).name : "unknown";
}

std::span<const std::uint8_t> DefaultKey(Cipher cipher) {
  return Info(cipher).default_key;
}

namespace {

// Both seal paths and SealRoom call this before touching Info; the lengths go into 32-bit header
// fields, so 0xFFFFFFFF bytes is the largest payload.
void CheckSealable(std::size_t payload_size, const EnvelopeSettings& settings) {
  if (payload_size > 0xFFFFFFFFu) {
    throw ProtocolError("a message of " + Size(payload_size) +
                        " is larger than an envelope can carry");
  }
  if (!KnownCipher(static_cast<std::uint8_t>(settings.cipher)) ||
      !KnownKind(static_cast<std::uint8_t>(settings.kind))) {
    throw ProtocolError("unknown envelope settings");
  }
}

// Encrypts the body that follows the header and IV room of `out` (when a cipher is chosen)
// and writes the header. `out` holds the header room, then the body of `body_size` bytes.
Bytes FinishSeal(Bytes out, std::size_t body_size, std::size_t payload_size, std::uint32_t crc,
                 const EnvelopeSettings& settings, std::span<const std::uint8_t> key) {
  const CipherInfo& info = Info(settings.cipher);
  const std::size_t body_offset = kEnvelopeHeaderSize + info.block_size;
  if (settings.cipher != Cipher::kNone) {
    // The IV fills the block_size bytes right after the header, inside the room reserved in front
    // of the body.
    std::uint8_t* iv = out.data() + kEnvelopeHeaderSize;
    Rng().randomize(iv, info.block_size);
    std::unique_ptr<Botan::Cipher_Mode> own;
    Botan::Cipher_Mode* mode = nullptr;
    if (key.empty()) {
      mode = &DefaultMode(settings.cipher, Botan::ENCRYPTION);
    } else {
      own = MakeMode(settings.cipher, Botan::ENCRYPTION, key);
      mode = own.get();
    }
    mode->start(iv, info.block_size);
    // Only whole blocks go through process(); the remainder goes to finish(), which pads it to a
    // full block. With 16-byte blocks a 21-byte body splits into 16 and 5 and becomes 32 bytes. A
    // 16-byte body has an empty tail, gets a whole block of padding and also becomes 32, the size
    // Open's padded() expects.
    const std::size_t whole = body_size - body_size % info.block_size;
    mode->process(out.data() + body_offset, whole);
    Botan::secure_vector<std::uint8_t> tail(
        out.begin() + static_cast<std::ptrdiff_t>(body_offset + whole), out.end());
    mode->finish(tail);
    out.resize(body_offset + whole);
    // The encrypted tail replaces the plain tail; the reserve made in Seal usually leaves room for
    // it without reallocating.
    out.insert(out.end(), tail.begin(), tail.end());
    // From here body_size counts ciphertext bytes, the value stored at header offset 12.
    body_size = whole + tail.size();
  }

  // The header is written last because the body size is known only after padding. Bytes 8 to 11
  // hold the plain length, 12 to 15 the body length and 16 to 19 the CRC of the plain payload, not
  // of the body.
  std::uint8_t* header = out.data();
  std::memcpy(header, kMagic.data(), kMagic.size());
  header[4] = kVersion;
  header[5] = static_cast<std::uint8_t>(settings.kind);
  header[6] = settings.compressed ? kFlagCompressed : 0;
  header[7] = static_cast<std::uint8_t>(settings.cipher);
  PutU32(header + 8, static_cast<std::uint32_t>(payload_size));
  PutU32(header + 12, static_cast<std::uint32_t>(body_size));
  PutU32(header + 16, crc);
  return out;
}

}  // namespace

Bytes Seal(std::span<const std::uint8_t> payload, const EnvelopeSettings& settings,
           std::span<const std::uint8_t> key) {
  CheckSealable(payload.size(), settings);
  const CipherInfo& info = Info(settings.cipher);
  // The body starts after the header and the IV, which takes no bytes when there is no cipher.
  const std::size_t body_offset = kEnvelopeHeaderSize + info.block_size;

  Bytes out;
  std::size_t body_size = 0;
  // Deflate sizes out itself and leaves the room in front of the body.
  if (settings.compressed) {
    body_size = Deflate(payload, out, body_offset);
  } else {
    // Room for the padding too, so that encryption does not reallocate.
    out.reserve(body_offset + payload.size() + info.block_size);
    out.resize(body_offset);
    out.insert(out.end(), payload.begin(), payload.end());
    body_size = payload.size();
  }
  // The CRC is taken over the original payload, so Open can check it only after decrypting and
  // inflating.
  return FinishSeal(std::move(out), body_size, payload.size(), Crc32(payload), settings, key);
}

// CheckSealable with size 0 checks only the settings; the result is 20 plus the block size, for
// example 36 for Rijndael and 20 without a cipher.
std::size_t SealRoom(const EnvelopeSettings& settings) {
  CheckSealable(0, settings);
  return kEnvelopeHeaderSize + Info(settings.cipher).block_size;
}

Bytes SealInPlace(Bytes room_and_payload, const EnvelopeSettings& settings,
                  std::span<const std::uint8_t> key) {
  // The room is header plus IV; everything after it is the payload.
  const std::size_t room = SealRoom(settings);
  if (room_and_payload.size() < room) {
    throw ProtocolError("a message handed over for sealing lacks the room of its envelope");
  }
  const std::span<const std::uint8_t> payload(room_and_payload.data() + room,
                                              room_and_payload.size() - room);
  if (settings.compressed) {
    // payload still points into room_and_payload, which stays alive until Seal has copied it into
    // the deflated body.
    return Seal(payload, settings, key);  // the deflated body is a new buffer anyway
  }
  CheckSealable(payload.size(), settings);
  const std::uint32_t crc = Crc32(payload);
  const std::size_t payload_size = payload.size();
  // Without compression the plain payload already sits at the body offset, so FinishSeal encrypts
  // it and writes the header inside the caller's buffer.
  return FinishSeal(std::move(room_and_payload), payload_size, payload_size, crc, settings, key);
}

// Makes the same header checks as Open but throws nothing and ignores the lengths, the IV and the
// body.
std::optional<EnvelopeSettings> PeekSettings(std::span<const std::uint8_t> envelope) {
  if (envelope.size() < kEnvelopeHeaderSize ||
      !std::equal(kMagic.begin(), kMagic.end(), envelope.begin()) || envelope[4] != kVersion ||
      !KnownKind(envelope[5]) || (envelope[6] & ~kFlagCompressed) != 0 ||
      !KnownCipher(envelope[7])) {
    return std::nullopt;
  }
  return EnvelopeSettings{static_cast<MessageKind>(envelope[5]),
                          (envelope[6] & kFlagCompressed) != 0, static_cast<Cipher>(envelope[7])};
}

Opened Open(std::span<const std::uint8_t> envelope, const Limits& limits,
            std::span<const std::uint8_t> key) {
  if (envelope.size() < kEnvelopeHeaderSize) {
    throw ProtocolError("truncated envelope: " + Size(envelope.size()) + ", the header alone has " +
                        std::to_string(kEnvelopeHeaderSize));
  }
  if (!std::equal(kMagic.begin(), kMagic.end(), envelope.begin())) {
    throw ProtocolError("not a message of this protocol (bad magic)");
  }
  if (envelope[4] != kVersion) {
    throw ProtocolError("unsupported envelope version " + std::to_string(envelope[4]) +
                        " (this program speaks version " + std::to_string(kVersion) + ")");
  }
  if (!KnownKind(envelope[5])) {
    throw ProtocolError("unknown message kind " + std::to_string(envelope[5]));
  }
  if ((envelope[6] & ~kFlagCompressed) != 0) {
    throw ProtocolError("unknown envelope flags " + std::to_string(envelope[6]));
  }
  if (!KnownCipher(envelope[7])) {
    throw ProtocolError("unknown cipher " + std::to_string(envelope[7]));
  }
  Opened opened;
  // PeekSettings cannot return nullopt here, since every check it makes has already passed.
  opened.settings = *PeekSettings(envelope);
  const Cipher cipher = opened.settings.cipher;
  const CipherInfo& info = Info(cipher);
  const std::size_t plain_size = GetU32(envelope.data() + 8);
  const std::size_t body_size = GetU32(envelope.data() + 12);
  const std::uint32_t crc = GetU32(envelope.data() + 16);

  // This is checked before anything is allocated on the strength of the declared length.
  if (plain_size > limits.max_message_size) {
    throw ProtocolError("the message declares " + Size(plain_size) + ", more than the limit of " +
                        Size(limits.max_message_size));
  }
  const std::size_t body_offset = kEnvelopeHeaderSize + info.block_size;
  // present counts the bytes after the IV; the min keeps the subtraction from wrapping when the
  // envelope is shorter than header plus IV.
  const std::size_t present = envelope.size() - std::min(envelope.size(), body_offset);
  if (envelope.size() < body_offset || present < body_size) {
    throw ProtocolError("truncated envelope: the body has " + Size(present) + " of " +
                        Size(body_size));
  }
  // Trailing bytes are refused, so an envelope must fill exactly the span it is given.
  if (present > body_size) {
    throw ProtocolError("the envelope has " + Size(present - body_size) + " after its body");
  }
  // PKCS#7 always adds 1 to block_size bytes: with 8-byte blocks, 13 plain bytes pad to 16 and 16
  // pad to 24; without a cipher the size stays the same.
  auto padded = [&](std::size_t n) {
    return info.block_size == 0 ? n : (n / info.block_size + 1) * info.block_size;
  };
  if (!opened.settings.compressed && body_size != padded(plain_size)) {
    throw ProtocolError("the envelope's lengths disagree: a body of " + Size(body_size) +
                        " cannot hold " + Size(plain_size));
  }
  // compressBound is zlib's largest possible deflate output, so a larger body cannot be an honest
  // compression of the declared size.
  if (opened.settings.compressed && body_size > padded(compressBound(plain_size))) {
    throw ProtocolError("the envelope's compressed body of " + Size(body_size) +
                        " is larger than any compression of " + Size(plain_size));
  }

  Bytes body(envelope.begin() + static_cast<std::ptrdiff_t>(body_offset), envelope.end());
  if (cipher != Cipher::kNone) {
    // Empty or ragged ciphertext cannot come from PKCS#7 padding and is refused before Botan sees
    // it.
    if (body.empty() || body.size() % info.block_size != 0) {
      throw ProtocolError("the encrypted body of " + Size(body.size()) + " is not whole " +
                          std::string(info.name) + " blocks");
    }
    try {
      std::unique_ptr<Botan::Cipher_Mode> own;
      Botan::Cipher_Mode* mode = nullptr;
      if (key.empty()) {
        mode = &DefaultMode(cipher, Botan::DECRYPTION);
      } else {
        own = MakeMode(cipher, Botan::DECRYPTION, KeyFor(cipher, key));
        mode = own.get();
      }
      // The IV is read straight from the envelope, right after the header.
      mode->start(envelope.data() + kEnvelopeHeaderSize, info.block_size);
      // All blocks but the last are decrypted in place; finish() on the last block checks and
      // strips the padding and throws a Botan exception on a wrong key or damaged bytes, which the
      // catch turns into a ProtocolError.
      const std::size_t leading = body.size() - info.block_size;
      mode->process(body.data(), leading);
      Botan::secure_vector<std::uint8_t> last(body.begin() + static_cast<std::ptrdiff_t>(leading),
                                              body.end());
      mode->finish(last);
      body.resize(leading);
      body.insert(body.end(), last.begin(), last.end());
    } catch (const Botan::Exception&) {
      throw ProtocolError("the message could not be decrypted with the " + std::string(info.name) +
                          " key: the sender uses another key or cipher, or the bytes are damaged");
    }
  }

  if (opened.settings.compressed) {
    try {
      opened.payload = Inflate(body, plain_size);
    } catch (const ProtocolError& error) {
      // Without a cipher the error already describes the bytes as they arrived, so it is rethrown
      // unchanged.
      if (cipher == Cipher::kNone)
        throw;
      // Garbage out of the decryption usually means the sender's key differs.
      throw ProtocolError(std::string(error.what()) + ": damaged, or sealed with another key");
    }
  } else {
    // With a cipher this catches padding that decrypted but left a length other than the declared
    // one.
    if (body.size() != plain_size) {
      throw ProtocolError("the decrypted message has " + Size(body.size()) + ", not the " +
                          Size(plain_size) +
                          " its envelope declares: damaged, or sealed with another key");
    }
    opened.payload = std::move(body);
  }
  // One final check covers both paths, since the CRC was taken over the plain payload at sealing.
  if (Crc32(opened.payload) != crc) {
    throw ProtocolError("CRC mismatch: the message was damaged or sealed with another key");
  }
  return opened;
}

}  // namespace tovra::remoting
