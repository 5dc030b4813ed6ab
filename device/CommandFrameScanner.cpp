/*
 * Collects stream bytes in one buffer and cuts command frames out of it. append() only adds bytes;
 * next() drops what precedes a sync pair, waits until the announced length has arrived, then
 * checks CRC and command. Unwanted frames are counted and skipped within the same call. Call
 * next() repeatedly after each append(), because it returns one frame at a time and several may be
 * waiting.
 */
#include "CommandFrameScanner.h"

#include "CommandFrame.h"
#include "Crc32.h"
#include "WireBytes.h"

#include <algorithm>

namespace orv {

CommandFrameScanner::CommandFrameScanner(std::uint16_t expectedCommand)
    : m_expected(expectedCommand)
{
}

void CommandFrameScanner::append(std::span<const std::uint8_t> bytes)
{
    m_buffer.insert(m_buffer.end(), bytes.begin(), bytes.end());
}

bool CommandFrameScanner::next(std::vector<std::uint8_t>* outFrame)
{
    // Nothing is scanned until a whole header could be there.
    while (m_buffer.size() >= CommandFrame::kHeaderSize) {
        // The buffer size serves as the "no pair found" mark, since no index can reach it.
        std::size_t sync = m_buffer.size();
        for (std::size_t i = 0; i + 1 < m_buffer.size(); ++i) {
            if (m_buffer[i] == CommandFrame::kSync0 && m_buffer[i + 1] == CommandFrame::kSync1) {
                sync = i;
                break;
            }
        }
        if (sync == m_buffer.size()) {
            // The last byte may be the first half of a pair.
            m_buffer.erase(m_buffer.begin(), m_buffer.end() - 1);
            return false;
        }
        m_buffer.erase(m_buffer.begin(), m_buffer.begin() + static_cast<std::ptrdiff_t>(sync));
        // Dropping the leading bytes may have left less than a header, and the length field must
        // not be read yet.
        if (m_buffer.size() < CommandFrame::kHeaderSize)
            return false;

        const std::uint16_t n = CommandFrame::payloadLength(m_buffer);
        if (n >= CommandFrame::kFalseSyncLength) {
            ++m_falseSyncs;
            // Only the pair is dropped, so a real frame that begins in the bytes after it is still
            // found.
            m_buffer.erase(m_buffer.begin(), m_buffer.begin() + 2);
            continue;
        }
        // For n = 24 the total is 34 bytes: the CRC covers the first 30 and is stored at offset
        // 30.
        const std::size_t total = std::size_t(n) + CommandFrame::kOverhead;
        if (m_buffer.size() < total)
            return false;

        const std::uint32_t crc = wire::frameCrc32(m_buffer.data(), total - CommandFrame::kCrcSize,
                                                   CommandFrame::kCrcInitial);
        const bool crcOk = crc == wire::readU32(m_buffer.data() + total - CommandFrame::kCrcSize);
        const bool commandOk = CommandFrame::command(m_buffer) == m_expected;
        if (crcOk && commandOk) {
            if (outFrame)
                outFrame->assign(m_buffer.begin(), m_buffer.begin() + static_cast<std::ptrdiff_t>(total));
            m_buffer.erase(m_buffer.begin(), m_buffer.begin() + static_cast<std::ptrdiff_t>(total));
            return true;
        }
        if (!crcOk) {
            ++m_skippedBadCrc;
            if (commandOk)
                ++m_badCrcReplies;
        }
        else
            ++m_skippedOtherCommand;
        // A complete but unwanted frame is removed over its full announced length, and the search
        // goes on behind it.
        m_buffer.erase(m_buffer.begin(), m_buffer.begin() + static_cast<std::ptrdiff_t>(total));
    }
    return false;
}

} // namespace orv
