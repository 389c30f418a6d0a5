// quillo-fst-convert: converts an OpenFst binary transducer (vector, standard
// arcs, byte labels) into a .libfst.fst file that the transducer library loads.
//
//   quillo-fst-convert INPUT.fst OUTPUT.libfst.fst
//
// The output is checked by the library's own loader before it is written, and
// is written to a temporary file that replaces OUTPUT only when complete.
#include <quillo/fstconvert/LibfstWriter.h>
#include <quillo/fstconvert/OpenFstReader.h>

#include <libfst/fst.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <system_error>

namespace {

// Binary mode keeps the bytes as they are on disk, and bytes is changed only once the whole file
// has been read. An empty file counts as read and gives an empty vector, so judging it is left to
// readOpenFst.
bool readWhole(const std::filesystem::path &path, std::vector<std::byte> &bytes)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return false;
    // The stream iterator yields char, so the data is gathered as char first and copied to
    // std::byte afterwards. The extra parentheses keep this a variable built from two iterators;
    // without them it would declare a function.
    std::vector<char> chars((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad())
        return false;
    bytes.resize(chars.size());
    std::memcpy(bytes.data(), chars.data(), chars.size());
    return true;
}

bool writeReplacing(const std::filesystem::path &path, const std::vector<std::byte> &bytes)
{
    // The suffix goes after the full name, so a.libfst.fst is written as a.libfst.fst.partial in
    // the same folder, and the rename stays within one directory.
    std::filesystem::path temporary = path;
    temporary += ".partial";
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char *>(bytes.data()), std::streamsize(bytes.size()));
        // Closing flushes what is still buffered, so the one test below sees a failed open, write
        // or flush alike.
        out.close();
        if (!out) {
            std::error_code ignored; // the write already failed; report that
            std::filesystem::remove(temporary, ignored);
            return false;
        }
    }
    std::error_code error;
    std::filesystem::rename(temporary, path, error);
    return !error;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc != 3) {
        std::cerr << "usage: quillo-fst-convert INPUT.fst OUTPUT.libfst.fst\n";
        return 2;
    }
    const std::filesystem::path input = argv[1];
    const std::filesystem::path output = argv[2];

    std::vector<std::byte> bytes;
    if (!readWhole(input, bytes)) {
        std::cerr << "quillo-fst-convert: cannot read " << input << "\n";
        return 1;
    }
    auto read = quillo::fstconvert::readOpenFst(bytes);
    if (auto *failed = std::get_if<quillo::fstconvert::ReadFailure>(&read)) {
        std::cerr << "quillo-fst-convert: " << input << ": " << quillo::fstconvert::message(*failed) << "\n";
        return 1;
    }
    // This is a reference into read, which must stay alive until the counts are printed at the
    // end.
    const auto &source = std::get<quillo::fstconvert::SourceFst>(read);
    const std::vector<std::byte> image = quillo::fstconvert::writeLibfstImage(source);

    quillo::libfst::LoadFailure refused;
    // Nothing has been written at this point, so a refused image leaves an existing output file as
    // it was.
    if (!quillo::libfst::Fst::fromImage(image, &refused)) {
        std::cerr << "quillo-fst-convert: the converted transducer does not load: "
                  << quillo::libfst::message(refused) << "\n";
        return 1;
    }
    if (!writeReplacing(output, image)) {
        std::cerr << "quillo-fst-convert: cannot write " << output << "\n";
        return 1;
    }
    std::cout << "quillo-fst-convert: " << input.filename().string() << " -> " << output.filename().string() << ": "
              << source.states.size() << " states, " << source.numArcs << " arcs\n";
    return 0;
}
