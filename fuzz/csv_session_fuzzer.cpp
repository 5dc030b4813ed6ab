// A CSV session folder as playback opens it: session.json and the three CSV
// files (four parts of the input) in a temporary folder, opened, read to the
// end, rewound and read again; the line parsers also take each part's lines.
#include "CsvPlaybackRow.h"
#include "CsvSessionReader.h"
#include "FuzzParts.h"
#include "FuzzTempDir.h"

#include <QString>

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace {

void parseLines(std::string_view text)
{
    orv::CsvPlaybackRow row{};
    while (!text.empty()) {
        const std::size_t nl = text.find('\n');
        const std::string_view line = text.substr(0, nl);
        orv::CsvSessionReader::parsePositionLine(line, &row);
        orv::CsvSessionReader::parseOrientationLine(line, &row);
        orv::CsvSessionReader::parseTipsLine(line, &row);
        if (nl == std::string_view::npos)
            break;
        text.remove_prefix(nl + 1);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const auto parts = orv::fuzz::splitParts(data, size, 4);
    for (std::string_view p : parts)
        parseLines(p);

    orv::fuzz::FuzzTempDir dir;
    if (!dir.ok())
        return 0;
    dir.write("session.json", parts[0]);
    if (!parts[1].empty())
        dir.write("joints_position.csv", parts[1]);
    if (!parts[2].empty())
        dir.write("joints_orientation.csv", parts[2]);
    if (!parts[3].empty())
        dir.write("tips_trajectory.csv", parts[3]);

    orv::CsvSessionReader reader;
    QString error;
    if (!reader.open(QString::fromStdString(dir.path("")), &error))
        return 0;
    orv::CsvPlaybackRow row{};
    int rows = 0;
    while (reader.readRow(&row))
        ++rows;
    if (rows > reader.rowCount())
        __builtin_trap();   // more rows than the index counted
    if (reader.rewind()) {
        while (reader.readRow(&row)) {
        }
    }
    reader.close();
    return 0;
}
