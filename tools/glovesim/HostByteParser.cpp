/*
 * Splits the byte stream from the host into binary frames and text lines, whatever sizes the bytes
 * arrive in. push() collects them in m_pending and lets step() take one item at a time from the
 * front; step() returns how many bytes it used, or 0 when it needs more. Bytes that fit neither
 * form are counted in m_skipped, and parsing resumes after them.
 */
#include "HostByteParser.h"

#include "Crc32.h"
#include "SimFrame.h"

namespace orv::glovesim {
namespace {

bool isPrintable(std::uint8_t b) { return b >= 0x20 && b <= 0x7E; }
bool isLineEnd(std::uint8_t b) { return b == '\r' || b == '\n'; }

} // namespace

void HostByteParser::push(std::span<const std::uint8_t> bytes, std::vector<HostMessage>& out)
{
    m_pending.insert(m_pending.end(), bytes.begin(), bytes.end());
    std::size_t pos = 0;
    while (pos < m_pending.size()) {
        const std::size_t n = step(std::span<const std::uint8_t>(m_pending).subspan(pos), out);
        if (n == 0)
            break;
        pos += n;
    }
    // Erased once, after the loop, because step() reads through a span into m_pending.
    m_pending.erase(m_pending.begin(), m_pending.begin() + static_cast<std::ptrdiff_t>(pos));
}

std::size_t HostByteParser::step(std::span<const std::uint8_t> buf, std::vector<HostMessage>& out)
{
    const std::uint8_t b0 = buf[0];

    if (b0 == kFrameSync0) {
        if (buf.size() < 2)
            return 0;
        // Only one byte goes, as the second may itself be kFrameSync0 and start the real frame.
        if (buf[1] != kFrameSync1) {
            ++m_skipped;
            return 1;
        }
        if (buf.size() < 6)
            return 0;
        const std::size_t n = readU16(buf, 4);
        // Refused before the wait below, or a false length of up to 65535 would hold back
        // everything behind it.
        if (n > kMaxRequestPayload) {
            m_skipped += 2;
            return 2;
        }
        if (buf.size() < n + kFrameOverhead)
            return 0;
        HostMessage msg;
        msg.command = readU16(buf, 2);
        const bool crcOk = wire::frameCrc32(buf.data(), n + 6, 1) == readU32(buf, n + 6);
        if (!crcOk) {
            // Could be a false sync in garbage: report it, but rescan from the next byte pair.
            msg.kind = HostMessage::Kind::BadCrcFrame;
            out.push_back(std::move(msg));
            m_skipped += 2;
            return 2;
        }
        msg.kind = HostMessage::Kind::Frame;
        msg.payload.assign(buf.begin() + 6, buf.begin() + 6 + static_cast<std::ptrdiff_t>(n));
        out.push_back(std::move(msg));
        return n + kFrameOverhead;
    }

    // Swallows blank lines and the LF of a CR LF pair, whose CR already ended the text.
    if (isLineEnd(b0))
        return 1;

    if (!isPrintable(b0)) {
        ++m_skipped;
        return 1;
    }

    for (std::size_t i = 1; i < buf.size(); ++i) {
        if (isLineEnd(buf[i])) {
            HostMessage msg;
            msg.kind = HostMessage::Kind::Ascii;
            msg.text.assign(buf.begin(), buf.begin() + static_cast<std::ptrdiff_t>(i));
            out.push_back(std::move(msg));
            return i + 1;
        }
        if (!isPrintable(buf[i]) || i >= kMaxLine) {
            // A line broken by a control byte or far too long is noise.
            m_skipped += i;
            // The byte at i stays for the next step(), since it may start a frame.
            return i;
        }
    }
    return 0;
}

void HostByteParser::dropPartial()
{
    m_skipped += m_pending.size();
    m_pending.clear();
}

} // namespace orv::glovesim
