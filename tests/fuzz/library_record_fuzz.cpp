// An account record whose file holds arbitrary bytes: read as a record or as damaged, never
// anything else. A record read holds an id of the service's alphabet and a folder, and written
// again it reads back as itself, each value one line however many line breaks its text had.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "storage/library_record.h"
#include "tests/fuzz/fuzz_check.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const RecordRead read = parse_library_record(text);
    if (read.state == RecordRead::State::damaged) {
        FUZZ_CHECK(!read.problem.empty());
        return 0;
    }
    FUZZ_CHECK(read.state == RecordRead::State::read);
    FUZZ_CHECK(library_id(read.record.id));
    FUZZ_CHECK(!read.record.folder.empty());
    FUZZ_CHECK(text.starts_with(library_header));
    const std::string again = library_record_text(read.record);
    const RecordRead reread = parse_library_record(again);
    FUZZ_CHECK(reread.state == RecordRead::State::read);
    FUZZ_CHECK(reread.record == read.record);
    std::size_t lines = 0;
    for (char c : again)
        lines += c == '\n' ? 1 : 0;
    FUZZ_CHECK(lines <= 10);
    return 0;
}
