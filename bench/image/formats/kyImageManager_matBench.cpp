// MAT-file decoding from a file, a 2048 x 2048 x 4 single-precision array,
// compressed and not: ours (kyImageManager_mat over a "file:" adapter, into
// an RGBA float image) against libmatio reading the same file
// (Mat_VarReadNext, which reads the variable with its data, column-major as
// stored). The files are written by libmatio into a temporary folder.
#include "kyImage.h"
#include "kyImageBenchInputs.h"
#include "kyImageManager_mat.h"
#include "kyRefPointer.h"
#include "kySerializeAdapter.h"

#include <benchmark/benchmark.h>
#include <matio.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

/// The temporary folder of the files, removed at exit.
class MatBenchFolder
{
public:
    // mkdtemp replaces the six X's in place, so it needs a writable, null-terminated copy of the
    // pattern. If it fails, the path stays empty and the destructor has no folder to remove.
    MatBenchFolder()
    {
        // An unset TMPDIR and an empty one both fall back to /tmp.
        const char* base = std::getenv("TMPDIR");
        std::string pattern = std::string(base && *base ? base : "/tmp") + "/kyImageMatBench.XXXXXX";
        std::vector<char> name(pattern.begin(), pattern.end());
        name.push_back('\0');
        if (mkdtemp(name.data()))
            m_path = name.data();
    }
    // The files go first, because rmdir only removes an empty folder. Removing a name that was
    // never written just fails, and that result is ignored.
    ~MatBenchFolder()
    {
        for (const std::string& file : m_files)
            std::remove(file.c_str());
        if (!m_path.empty())
            rmdir(m_path.c_str());
    }
    // Only registers the name for removal and answers the full path; the caller creates the file.
    std::string file(const std::string& name)
    {
        m_files.push_back(m_path + "/" + name);
        return m_files.back();
    }

private:
    std::string m_path;
    std::vector<std::string> m_files;
};

const unsigned int kMatBenchPages = 4;

/// The picture's samples in 0..1 as a rows x columns x 4 array written by
/// libmatio; the path, or "" when it could not write it.
const std::string& matBenchFile(bool compressed)
{
    // Static, so the folder and its files last through all the rows and go when the process exits
    // normally.
    static MatBenchFolder s_folder;
    static std::string s_files[2];
    // Filled only after a successful write. After a failure it is still empty, so the caller gets
    // "" and the next call tries again.
    std::string& path = s_files[compressed ? 1 : 0];
    if (!path.empty())
        return path;
    const unsigned int side = kyImageBench::kSide;
    // 2048 * 2048 * 4 = 16,777,216 floats, or 64 MiB.
    std::vector<float> values(static_cast<std::size_t>(side) * side * kMatBenchPages);
    // Column-major: rows fastest, then columns, then pages.
    std::size_t i = 0;
    // The column is passed as x and the row as y, so the array holds the picture upright although
    // it is stored column by column. Dividing by 65535 maps the top sample to exactly 1.0.
    for (unsigned int p = 0; p < kMatBenchPages; ++p)
        for (unsigned int c = 0; c < side; ++c)
            for (unsigned int r = 0; r < side; ++r)
                values[i++] = static_cast<float>(kyImageBench::sample(c, r, p, 65535)) / 65535.0f;
    const std::string name = s_folder.file(compressed ? "compressed.mat" : "plain.mat");
    mat_t* mat = Mat_CreateVer(name.c_str(), nullptr, MAT_FT_MAT5);
    if (!mat)
        return path;
    size_t dims[3] = {side, side, kMatBenchPages};
    // With MAT_F_DONT_COPY_DATA the variable borrows the vector's memory: the vector must live
    // until the write is done, and Mat_VarFree leaves that memory alone.
    matvar_t* variable = Mat_VarCreate("picture", MAT_C_SINGLE, MAT_T_SINGLE, 3, dims, values.data(), MAT_F_DONT_COPY_DATA);
    // Mat_VarWrite answers 0 on success; a variable that could not be created counts as not
    // written.
    const bool written = variable && Mat_VarWrite(mat, variable, compressed ? MAT_COMPRESSION_ZLIB : MAT_COMPRESSION_NONE) == 0;
    Mat_VarFree(variable);
    // Closed before the path is handed out, so readers open a finished file.
    Mat_Close(mat);
    if (written)
        path = name;
    return path;
}

void matBenchOurs(benchmark::State& state, bool compressed)
{
    const std::string& path = matBenchFile(compressed);
    kyRefPointer<kyImageManager_mat> manager(new kyImageManager_mat);
    const kyString url(("file:" + path).c_str());
    unsigned int width = 0;
    float last = 0;
    for (auto _ : state) {
        // The file is opened anew in each iteration, as the peer does with Mat_Open, so both sides
        // time opening as well as decoding.
        kyRefPointer<kySerializeAdapter> adapter(kySerializeAdapter::getURLAdapter(url, KY_SERIALIZE_INPUT));
        kyRefPointer<kyImage> image(adapter.valid() ? manager->loadImage(adapter.get()) : nullptr);
        width = image.valid() ? image->getWidth() : 0;
        // The array size is taken in bytes, four to a float: 67,108,864 / 4 - 1 = 16,777,215 is
        // the index of the last sample.
        if (width)
            last = reinterpret_cast<const float*>(image->getArray().getData())[image->getArray().getSize() / 4 - 1];
        benchmark::DoNotOptimize(last);
    }
    if (width != kyImageBench::kSide)
        state.SkipWithError("not decoded");
    // Counts decoded bytes (side * side * 4 samples of 4 bytes), not file bytes, so the plain and
    // compressed rows can be compared directly.
    state.SetBytesProcessed(static_cast<long long>(state.iterations()) * kyImageBench::kSide * kyImageBench::kSide *
                            kMatBenchPages * 4);
}

void matBenchPeer(benchmark::State& state, bool compressed)
{
    const std::string& path = matBenchFile(compressed);
    unsigned int rows = 0;
    float last = 0;
    for (auto _ : state) {
        mat_t* mat = Mat_Open(path.c_str(), MAT_ACC_RDONLY);
        matvar_t* variable = mat ? Mat_VarReadNext(mat) : nullptr;
        // Zero covers every failure: no file, no variable, no data or a rank other than 3. The
        // tests run in that order, so nothing null is dereferenced.
        rows = variable && variable->data && variable->rank == 3 ? static_cast<unsigned int>(variable->dims[0]) : 0;
        if (rows)
            last = static_cast<const float*>(variable->data)[variable->nbytes / 4 - 1];
        benchmark::DoNotOptimize(last);
        // Freed inside the loop, so the peer's time includes releasing its array, as ours includes
        // releasing the image.
        Mat_VarFree(variable);
        if (mat)
            Mat_Close(mat);
    }
    // The first dimension is the row count, which equals the side for this square picture.
    if (rows != kyImageBench::kSide)
        state.SkipWithError("not decoded");
    state.SetBytesProcessed(static_cast<long long>(state.iterations()) * kyImageBench::kSide * kyImageBench::kSide *
                            kMatBenchPages * 4);
}

void BM_kyImage_MatPlain(benchmark::State& state)
{
    matBenchOurs(state, false);
}
void BM_libmatio_MatPlain(benchmark::State& state)
{
    matBenchPeer(state, false);
}
void BM_kyImage_MatCompressed(benchmark::State& state)
{
    matBenchOurs(state, true);
}
void BM_libmatio_MatCompressed(benchmark::State& state)
{
    matBenchPeer(state, true);
}
BENCHMARK(BM_kyImage_MatPlain)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_libmatio_MatPlain)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_kyImage_MatCompressed)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_libmatio_MatCompressed)->Unit(benchmark::kMillisecond);

} // namespace
