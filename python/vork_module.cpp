// The compiled half of the Python module `vork`: one run of the library per
// call of _run, one checkpoint test per call of _check, with the GIL released
// while it runs. The host's callbacks
// (progress lines, the status of the run, the cancel check) come back on the
// calling thread and take the GIL only for their Python work; an exception
// raised there, or a pending Ctrl-C, cancels the run, and is raised again
// once the run has ended. Numpy arrays of points are read in place through
// the buffer protocol and streamed into the run as a point file through a
// pipe, so the points are neither copied whole nor written to disk.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "vork.h"

namespace py = pybind11;

namespace {

// ---- Points from numpy arrays ---------------------------------------------------

enum class CoordinateKind { file_units, metres };

// One coordinate array (int32 file units or float64 metres) and its axis's
// scale and offset, in the LAS sense: metres = stored × scale + offset.
struct CoordinateArray {
    // Decides how file_coordinate reads `data`: as int32 for file_units, as double for metres. The
    // two must be set together, since nothing else records the element type.
    CoordinateKind kind;
    // Borrowed from the numpy buffer; valid only while the matching HeldBuffer exists.
    const void* data;
    // coordinate_array leaves scale and offset at 0; array_points fills them in afterwards, and
    // derive_units then sets the factor from the scales.
    double scale;
    double offset;
    int64_t factor;   // the axis's unit in units of the finest axis
};

// The columns of a run over arrays, index i of each describing the same point. The pointers are
// borrowed, and the pipe's writer thread reads this struct by address, so neither it nor the
// buffers may move or change before PointPipe::finish has joined that thread.
struct ArrayPoints {
    CoordinateArray axis[3];
    const uint8_t* classification;
    const uint16_t* point_source_id;
    // At most INT32_MAX, as array_points ensures, because the point file's header keeps the count
    // in 32 bits.
    int64_t count;
    int32_t units_per_metre;
};

// The buffer of one array, held until the run has ended.
struct HeldBuffer {
    // Owns the view on the Python object: destroying it releases the buffer, which is Python work
    // and needs the GIL.
    py::buffer_info info;
};

// The element type a buffer holds, as numpy's one-character code (native
// byte order only; a byte-order prefix for the native order is dropped).
std::string native_format(const py::buffer_info& info, const char* name) {
    std::string format = info.format;
    // '<' counts as native here because the module is built for little-endian hosts. A numpy dtype
    // '<f8' and a plain float64 both end up as "d".
    if (!format.empty() && (format[0] == '@' || format[0] == '=' || format[0] == '<')) format.erase(0, 1);
    else if (!format.empty() && (format[0] == '>' || format[0] == '!'))
        throw py::type_error(std::string(name) + " is big-endian; pass it with .astype(its dtype.newbyteorder('='))");
    return format;
}

// Names a format for error messages. The item size is needed because 'l' and 'L' are 4 or 8 bytes
// depending on the platform. A format not listed gives nullptr, and wrong_dtype then quotes the
// raw format text.
const char* dtype_name(const std::string& format, py::ssize_t itemsize) {
    if (format == "d") return "float64";
    if (format == "f") return "float32";
    if ((format == "i" || format == "l") && itemsize == 4) return "int32";
    if ((format == "l" || format == "q") && itemsize == 8) return "int64";
    if (format == "B") return "uint8";
    if (format == "H") return "uint16";
    if (format == "h") return "int16";
    if (format == "b") return "int8";
    if ((format == "I" || format == "L") && itemsize == 4) return "uint32";
    if (format == "?") return "bool";
    return nullptr;
}

// The array as a one-dimensional contiguous buffer; ValueError or
// TypeError (naming the array) otherwise.
py::buffer_info one_dimensional(py::handle array, const char* name, int64_t expected_count) {
    if (!PyObject_CheckBuffer(array.ptr()))
        throw py::type_error(std::string(name) + " must be a numpy array (or another buffer), not " +
                             std::string(py::str(py::type::handle_of(array).attr("__name__"))));
    // The returned info holds the view, so the data pointer is good for as long as the caller
    // keeps it, even if the host drops its own reference to the array.
    py::buffer_info info = py::reinterpret_borrow<py::buffer>(array).request();
    if (info.ndim != 1)
        throw py::value_error(std::string(name) + " must be one-dimensional, it has " + std::to_string(info.ndim) +
                              " dimensions");
    // The first array, x, is passed with -1 and sets the count; the other columns are then held to
    // it, because the readers use one index for all of them.
    if (expected_count >= 0 && info.shape[0] != expected_count)
        throw py::value_error(std::string(name) + " holds " + std::to_string(info.shape[0]) + " points, x holds " +
                              std::to_string(expected_count));
    // The readers step through the data by element number, so elements must lie side by side. A
    // slice such as a[::2] of float64 has a stride of 16 bytes against an item size of 8 and is
    // refused. With one element or none the stride is never used, so it isn't tested.
    if (info.shape[0] > 1 && info.strides[0] != info.itemsize)
        throw py::value_error(std::string(name) + " is not contiguous (a stride of " + std::to_string(info.strides[0]) +
                              " bytes); pass numpy.ascontiguousarray(" + name + ")");
    return info;
}

// Marked noreturn so that coordinate_array can end with this call without returning a value.
[[noreturn]] void wrong_dtype(const py::buffer_info& info, const char* name, const char* wanted) {
    std::string format = info.format;
    const char* have = dtype_name(native_format(info, name), info.itemsize);
    throw py::type_error(std::string(name) + " must be " + wanted + ", not " + (have ? have : "'" + format + "'"));
}

// Units per metre of the finest axis and each axis's factor, as a LAS
// file's scales give them: every scale a whole multiple of 1/n metre.
void derive_units(ArrayPoints* points) {
    // Worked example: scales 0.01, 0.01, 0.001 give the finest 0.001, hence 1000 units per metre,
    // and factors 10, 10 and 1. A stored x of 2346 then becomes 23460 in the file's units.
    static const char axis_name[3] = {'x', 'y', 'z'};
    double finest = 0.0;
    for (int k = 0; k < 3; ++k) {
        double scale = points->axis[k].scale;
        // Written as a negated comparison so that NaN, which compares false with everything, is
        // refused along with zero and negative scales.
        if (!(scale > 0.0) || !std::isfinite(scale))
            throw py::value_error(std::string("the ") + axis_name[k] + " scale must be a positive number of metres");
        if (k == 0 || scale < finest) finest = scale;
    }
    // 1/scale is rarely exact in binary, so it is rounded and the rounding must be within 1e-6. A
    // finest scale of 0.3 gives 3.333…, misses 3 by a third and is refused; one of 2 metres gives
    // 0.5 and is refused too, so the finest axis can be no coarser than one metre.
    double inverse = 1.0 / finest;
    double units = std::round(inverse);
    if (!(units >= 1.0 && units <= static_cast<double>(INT32_MAX)) || std::fabs(inverse - units) > 1e-6)
        throw py::value_error("the scale " + py::repr(py::float_(finest)).cast<std::string>() +
                              " is not 1/n metre for a whole number n");
    for (int k = 0; k < 3; ++k) {
        // The same test per axis: with 1000 units per metre a scale of 0.01 gives 10 and passes,
        // while 0.0025 gives 2.5 and is refused. Keeping the factor whole lets the conversion of
        // stored integers stay exact.
        double product = points->axis[k].scale * units;
        double factor = std::round(product);
        if (!(factor >= 1.0 && factor <= static_cast<double>(INT32_MAX)) || std::fabs(product - factor) > 1e-6)
            throw py::value_error(std::string("the ") + axis_name[k] + " scale is not a whole multiple of 1/" +
                                  std::to_string(static_cast<int64_t>(units)) + " metre");
        // Bounded by INT32_MAX above, which file_coordinate relies on when it multiplies in 64
        // bits.
        points->axis[k].factor = static_cast<int64_t>(factor);
    }
    // The range test on `units` above makes this narrowing exact.
    points->units_per_metre = static_cast<int32_t>(units);
}

// A point's coordinate on one axis in the point file's units. 0 when it
// has none there (NaN, or outside 32 bits), with the reason.
int file_coordinate(const CoordinateArray* a, int64_t i, int32_t* out, const char** reason) {
    int64_t stored;
    if (a->kind == CoordinateKind::file_units) {
        // Integers are taken as already being in the axis's own scale with its offset removed, so
        // neither is applied here; the offset reaches the file through its header.
        stored = static_cast<const int32_t*>(a->data)[i];
    } else {
        double metres = static_cast<const double*>(a->data)[i];
        // The comma expression sets the reason and then returns 0; the same form is used for the
        // other refusals.
        if (std::isnan(metres)) return *reason = "is NaN", 0;
        // Rounds to the nearest step of the axis's scale: 123.456 m with offset 100 and scale 0.01
        // gives 2345.6, stored as 2346.
        double units = std::round((metres - a->offset) / a->scale);
        // Has to come before the cast: converting a double outside the integer's range is
        // undefined in C++. The negated form also catches infinities and any NaN from the
        // arithmetic.
        if (!(units >= -2147483648.0 && units <= 2147483647.0))
            return *reason = "does not fit 32 bits of file units with this scale and offset", 0;
        stored = static_cast<int64_t>(units);
    }
    // Cannot overflow: both operands fit 32 bits, so the product stays within 64. It can still
    // leave the 32 bits of a record: 300000000 stored at factor 10 is 3000000000, above
    // 2147483647, and is refused below.
    int64_t value = stored * a->factor;
    if (value < INT32_MIN || value > INT32_MAX)
        return *reason = "does not fit 32 bits of file units at the finest scale", 0;
    *out = static_cast<int32_t>(value);
    return 1;
}

// Point i as a point file's record. 0 when a coordinate does not convert,
// with the axis and the reason.
int point_record(const ArrayPoints* p, int64_t i, uint8_t record[20], int* bad_axis, const char** reason) {
    int32_t xyz[3];
    // Stops at the first axis that fails, so bad_axis and reason belong together. On failure the
    // record is left as it was.
    for (int k = 0; k < 3; ++k)
        if (!file_coordinate(&p->axis[k], i, &xyz[k], reason)) return *bad_axis = k, 0;
    // Clears the bytes that no field fills (13 to 15, 18 and 19), so the output never carries
    // leftovers from an earlier point in a reused batch.
    std::memset(record, 0, 20);
    std::memcpy(record, xyz, 12);  // the point file is little-endian, as is every host this builds on
    // The 20-byte layout: x, y, z as int32 in bytes 0 to 11, the classification in byte 12, the
    // point source ID in bytes 16 and 17.
    record[12] = p->classification[i];
    std::memcpy(record + 16, &p->point_source_id[i], 2);
    return 1;
}

// Refuses, before the run, points that have no place in file units.
void check_points(const ArrayPoints* p) {
    // Runs the very conversion feed_points uses and throws the records away. The check must come
    // first because the writer thread has no way to report a bad point: it could merely end the
    // stream early.
    static const char axis_name[3] = {'x', 'y', 'z'};
    int64_t bad = -1;
    int axis = 0;
    const char* reason = nullptr;
    {
        // The pass touches raw memory and locals only, so other Python threads can run during it.
        // The scope ends before the error is built, so the GIL is held again by then.
        py::gil_scoped_release unlocked;
        uint8_t record[20];
        for (int64_t i = 0; i < p->count; ++i)
            if (!point_record(p, i, record, &axis, &reason)) {
                // The index of the first bad point; the message reads, for example, "y[17] is
                // NaN".
                bad = i;
                break;
            }
    }
    if (bad >= 0)
        throw py::value_error(std::string(1, axis_name[axis]) + "[" + std::to_string(bad) + "] " + reason);
}

// Fills the 56-byte header: the point count at byte 16, units per metre at 20, three doubles at 24
// to 47; the remaining bytes stay zero.
void put_header(const ArrayPoints* p, uint8_t header[56]) {
    std::memset(header, 0, 56);
    // Safe to narrow only because array_points has refused counts above INT32_MAX.
    int32_t count = static_cast<int32_t>(p->count);
    int32_t upm = p->units_per_metre;
    double units = static_cast<double>(upm);
    // The offsets go in negated and in file units, so that metres × units equals a record's value
    // minus the header's. With offset 100 m and 1000 units per metre the header holds -100000; a
    // record value of 23460 then stands for 123460 units, or 123.46 m.
    double offsets[3] = {-p->axis[0].offset * units, -p->axis[1].offset * units, -p->axis[2].offset * units};
    std::memcpy(header + 16, &count, 4);
    std::memcpy(header + 20, &upm, 4);
    std::memcpy(header + 24, offsets, 24);
    // tag_flag 0: records without tags
}

// A pipe may take only part of a write, so this loops until all bytes are gone. An interrupted
// write is tried again; any other failure, EPIPE among them, returns 0, which ends the feed.
int write_all(int fd, const uint8_t* bytes, size_t size) {
    while (size > 0) {
        ssize_t n = ::write(fd, bytes, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return 0;
        bytes += n;
        size -= static_cast<size_t>(n);
    }
    return 1;
}

// Writes the point file into the pipe on its own thread. It stops when the
// run stops reading (the read end closed gives EPIPE, SIGPIPE being blocked
// on this thread), and closes its end either way.
void feed_points(const ArrayPoints* p, int fd) {
    // The mask applies to this thread alone, and a SIGPIPE from a write is delivered to the thread
    // that wrote. The host's own signal handling is left as it is, and the failure shows up as an
    // error from write instead.
    sigset_t pipe_signal;
    sigemptyset(&pipe_signal);
    sigaddset(&pipe_signal, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe_signal, nullptr);
    // Batches of 8192 records of 20 bytes, 163840 bytes per call, keep the number of system calls
    // low while memory use stays constant whatever the point count.
    constexpr int64_t kBatch = 8192;
    std::vector<uint8_t> batch(static_cast<size_t>(kBatch) * 20);
    uint8_t header[56];
    put_header(p, header);
    int ok = write_all(fd, header, sizeof header);
    for (int64_t first = 0; ok && first < p->count; first += kBatch) {
        // The last batch may be short: 20000 points go out as 8192, 8192 and 3616.
        int64_t n = p->count - first < kBatch ? p->count - first : kBatch;
        // Needed by point_record's signature and not read afterwards, since check_points has
        // already reported conversion failures.
        int axis;
        const char* reason;
        // The loop converts straight into the batch. If a point fails, `ok` turns 0 and the batch
        // is not written, so a half-filled buffer never reaches the pipe.
        for (int64_t k = 0; ok && k < n; ++k) ok = point_record(p, first + k, &batch[static_cast<size_t>(k) * 20], &axis, &reason);
        ok = ok && write_all(fd, batch.data(), static_cast<size_t>(n) * 20);
    }
    ::close(fd);
}

// The pipe a run reads the arrays from, as the file /dev/fd/N.
struct PointPipe {
    // -1 means no pipe is open, which makes finish harmless for a run over files that never called
    // start.
    int read_fd = -1;
    std::thread writer;
    std::string path;

    // Keeps the address of `points` for the thread, so the caller must leave that object in place
    // until finish returns.
    void start(const ArrayPoints* points) {
        int fds[2];
        // Close-on-exec keeps both ends out of programs the host may start meanwhile. An inherited
        // write end would hold back the end of file from the run, and an inherited read end would
        // hold back EPIPE from the writer.
        if (::pipe2(fds, O_CLOEXEC) != 0) {
            // Sets the Python error from errno first, because error_already_set picks up whatever
            // exception is pending when it is constructed.
            PyErr_SetFromErrno(PyExc_OSError);
            throw py::error_already_set();
        }
        read_fd = fds[0];
        // The run opens this by name like any file. The module's own descriptor stays open
        // besides, so a writer the run has abandoned can sit blocked on a full pipe until finish
        // closes it.
        path = "/dev/fd/" + std::to_string(read_fd);
        // Ownership of the write end passes to the thread, which closes it. That close is what
        // gives the reader its end of file.
        writer = std::thread(feed_points, points, fds[1]);
    }
    // After the run: a writer the run stopped reading from sees the pipe
    // closed and ends.
    void finish() {
        // Close before join: a writer blocked on a full pipe wakes only once the last read end is
        // gone, so the reverse order could wait forever.
        if (read_fd >= 0) ::close(read_fd);
        // Makes a second call do nothing. run calls finish itself and the destructor calls it
        // again; by then the descriptor number could belong to another file.
        read_fd = -1;
        if (writer.joinable()) writer.join();
    }
    // Covers the ways out of run by exception, where the explicit finish is skipped; destroying a
    // joinable std::thread would terminate the process.
    ~PointPipe() { finish(); }
};

// Picks the reading mode from the element type: float64 is metres, a 4-byte integer is file units.
// Other types, int64 and float32 included, are refused instead of converted, as converting would
// need a copy of the array.
CoordinateArray coordinate_array(const py::buffer_info& info, const char* name) {
    std::string format = native_format(info, name);
    if (format == "d" && info.itemsize == 8) return {CoordinateKind::metres, info.ptr, 0, 0, 1};
    if ((format == "i" || format == "l") && info.itemsize == 4) return {CoordinateKind::file_units, info.ptr, 0, 0, 1};
    wrong_dtype(info, name, "int32 (file units) or float64 (metres)");
}

// The result holds exactly three values in the order x, y, z; a single number such as 0.01 becomes
// 0.01 for each axis.
std::vector<double> three_values(py::handle value, const char* name) {
    if (PyFloat_Check(value.ptr()) || PyLong_Check(value.ptr())) {
        double v = value.cast<double>();
        return {v, v, v};
    }
    std::vector<double> values;
    try {
        // Accepts a sequence of numbers through pybind11's vector conversion; a failed conversion
        // is turned into a TypeError that names the argument.
        values = value.cast<std::vector<double>>();
    } catch (const py::cast_error&) {
        throw py::type_error(std::string(name) + " must be a number or three numbers (x, y, z)");
    }
    if (values.size() != 3) throw py::value_error(std::string(name) + " must be a number or three numbers (x, y, z)");
    return values;
}

// ---- Options ------------------------------------------------------------------

// What the Python side asked for, kept alive for the run.
struct RunRequest {
    // The options struct points into these strings and vectors. A change to one after
    // read_request, or a copy or move of the whole request, would leave those pointers dangling,
    // so run refreshes them when it replaces `files`.
    std::vector<std::string> files;
    std::vector<const char*> file_pointers;
    // Empty means the option was not given, and it reaches the library as a null pointer.
    std::optional<std::string> joblist, report, grid, summary, geotiff, separation, crs, require;
    std::vector<int32_t> classes;
    py::object progress, log;
};

// Text handed to the library as a C string: one with a NUL inside would
// reach it cut short, naming another file.
std::string c_text(py::handle value, const std::string& what) {
    std::string text = value.cast<std::string>();
    if (text.find('\0') != std::string::npos) throw py::value_error(what + " holds a NUL character");
    return text;
}

// Missing and None both mean not given. os.fspath lets pathlib paths through as well as strings;
// it passes bytes unchanged too, hence the separate test for text.
std::optional<std::string> optional_path(const py::dict& d, const char* key) {
    if (!d.contains(key) || d[key].is_none()) return std::nullopt;
    py::object value = d[key];
    py::module_ os = py::module_::import("os");
    value = os.attr("fspath")(value);
    if (!py::isinstance<py::str>(value))
        throw py::type_error(std::string(key) + " must be a path given as text, not bytes");
    return c_text(value, key);
}

// bool is refused by name because Python's bool is a subclass of int, and True would otherwise
// pass as 1.0. The __float__ test lets numpy scalars in.
double number_option(const py::dict& d, const char* key, double fallback) {
    if (!d.contains(key) || d[key].is_none()) return fallback;
    py::object value = d[key];
    if (py::isinstance<py::bool_>(value) || !(PyFloat_Check(value.ptr()) || PyLong_Check(value.ptr()) ||
                                              PyObject_HasAttrString(value.ptr(), "__float__")))
        throw py::type_error(std::string(key) + " must be a number, not " +
                             std::string(py::str(py::type::handle_of(value).attr("__name__"))));
    return value.cast<double>();
}

// Requires __index__, which Python and numpy integers have and floats lack, so 4 is accepted and
// 4.0 is refused rather than cut down. bool has __index__ as well and is therefore excluded first.
int64_t integer_option(const py::dict& d, const char* key, int64_t fallback) {
    if (!d.contains(key) || d[key].is_none()) return fallback;
    py::object value = d[key];
    if (py::isinstance<py::bool_>(value) || !PyIndex_Check(value.ptr()))
        throw py::type_error(std::string(key) + " must be a whole number, not " +
                             std::string(py::str(py::type::handle_of(value).attr("__name__"))));
    // The type has been checked by now, so a failing cast is reported as a value out of range, as
    // 2**63 would be.
    try {
        return value.cast<int64_t>();
    } catch (const py::cast_error&) {
        throw py::value_error(std::string(key) + " does not fit 64 bits");
    }
}

int32_t int32_option(const py::dict& d, const char* key, int64_t fallback) {
    int64_t value = integer_option(d, key, fallback);
    if (value < INT32_MIN || value > INT32_MAX) throw py::value_error(std::string(key) + " does not fit 32 bits");
    return static_cast<int32_t>(value);
}

// The comparison is exact, so "First" is not recognised and goes on as -1.
int32_t returns_option(const py::dict& d) {
    if (!d.contains("returns") || d["returns"].is_none()) return VORK_RETURNS_ALL;
    py::object value = d["returns"];
    if (!py::isinstance<py::str>(value)) throw py::type_error("returns must be 'all', 'first', 'last' or 'single'");
    std::string name = value.cast<std::string>();
    if (name == "all") return VORK_RETURNS_ALL;
    if (name == "first") return VORK_RETURNS_FIRST;
    if (name == "last") return VORK_RETURNS_LAST;
    if (name == "single") return VORK_RETURNS_SINGLE;
    return -1;  // refused by the library, with its reason
}

// Appends the classes in the order given, duplicates included, and leaves it to the library to
// judge them.
void read_classes(py::handle classes, std::vector<int32_t>* out) {
    for (py::handle c : classes) {
        if (py::isinstance<py::bool_>(c) || !PyIndex_Check(c.ptr())) throw py::type_error("classes must be whole numbers");
        int64_t v = 0;
        try {
            v = c.cast<int64_t>();
        } catch (const py::cast_error&) {
            // A value too large even for 64 bits is replaced by one the next test is sure to
            // refuse, so both sizes of overflow give the same message.
            v = INT64_MAX;
        }
        if (v < INT32_MIN || v > INT32_MAX) throw py::value_error("a class does not fit 32 bits");
        out->push_back(static_cast<int32_t>(v));
    }
}

// The paths of d["files"] as C strings, kept in `files`.
void read_files(const py::dict& d, std::vector<std::string>* files, std::vector<const char*>* pointers) {
    if (d.contains("files")) {
        py::module_ os = py::module_::import("os");
        for (py::handle f : d["files"]) {
            py::object path = os.attr("fspath")(f);
            if (!py::isinstance<py::str>(path)) throw py::type_error("files must be paths given as text, not bytes");
            files->push_back(c_text(path, "a file path"));
        }
    }
    // A separate pass, made once all strings are in. Growing the vector moves the strings, and a
    // short string keeps its text inside the object itself, so a pointer taken earlier could
    // dangle.
    for (const std::string& f : *files) pointers->push_back(f.c_str());
}

// Follows Python's truth rules: a missing key, None, False and 0 are all off.
bool flag_option(const py::dict& d, const char* key) { return d.contains(key) && py::bool_(d[key]); }

// Works in two steps: first the text and lists are read into `request`, then pointers into them
// are stored in `o`. The options are therefore usable only while the request lives unchanged.
void read_request(const py::dict& d, RunRequest* request, VorkRunOptions* o) {
    // Zeroing gives each field not set below a value of 0 or null; `size` then records the
    // struct's size as this module was compiled.
    std::memset(o, 0, sizeof *o);
    o->size = sizeof *o;
    request->joblist = optional_path(d, "joblist");
    request->report = optional_path(d, "report");
    request->grid = optional_path(d, "grid");
    request->summary = optional_path(d, "summary");
    request->geotiff = optional_path(d, "geotiff");
    request->separation = optional_path(d, "separation");
    // Passed through str(), so a number works as well as text: 25832 becomes "25832".
    if (d.contains("crs") && !d["crs"].is_none()) request->crs = c_text(py::str(d["crs"]), "crs");
    if (d.contains("require") && !d["require"].is_none()) request->require = c_text(py::str(d["require"]), "require");
    read_files(d, &request->files, &request->file_pointers);
    if (d.contains("classes")) read_classes(d["classes"], &request->classes);
    auto c_str = [](const std::optional<std::string>& s) { return s ? s->c_str() : nullptr; };
    o->joblist_path = c_str(request->joblist);
    o->report_path = c_str(request->report);
    o->grid_path = c_str(request->grid);
    o->summary_path = c_str(request->summary);
    o->geotiff_path = c_str(request->geotiff);
    o->separation_path = c_str(request->separation);
    o->crs = c_str(request->crs);
    o->require_class = c_str(request->require);
    o->class_count = static_cast<int32_t>(request->classes.size());
    // An empty list goes over as a null pointer with a count of 0, not as a pointer to nothing.
    o->classes = request->classes.empty() ? nullptr : request->classes.data();
    o->point_file_count = static_cast<int32_t>(request->file_pointers.size());
    o->point_files = request->file_pointers.empty() ? nullptr : request->file_pointers.data();
    // The C entry takes the two lengths as 32-bit floats, as the command line does.
    o->cell_size = static_cast<float>(number_option(d, "cell_size", 5.0));
    o->dz_limit = static_cast<float>(number_option(d, "dz_limit", 0.5));
    // 0 when not given, the same as an explicit 0; the library cannot tell the two apart. This
    // holds as well for the limits below that fall back to 0.0.
    o->thread_count = int32_option(d, "threads", 0);
    o->one_point_set = flag_option(d, "merge") ? 1 : 0;
    o->returns = returns_option(d);
    o->max_slope = number_option(d, "max_slope", 0.0);
    o->recover_flightlines = number_option(d, "recover_flightlines", 0.0);
    o->max_rms = number_option(d, "max_rms", 0.0);
    o->max_abs = number_option(d, "max_abs", 0.0);
    o->keep_raster = flag_option(d, "keep_raster") ? 1 : 0;
    o->line_bias = flag_option(d, "line_bias") ? 1 : 0;
    o->line_bias_tolerance = number_option(d, "line_bias_tolerance", 0.0);
    // When absent or None these objects stay null, and run_with tests for that to choose the
    // callbacks.
    if (d.contains("progress") && !d["progress"].is_none()) request->progress = d["progress"];
    if (d.contains("log") && !d["log"].is_none()) request->log = d["log"];
}

// ---- Callbacks ------------------------------------------------------------------

// What the run's callbacks share: the host's callables and the first
// exception they raised (or Ctrl-C), which stops the run.
struct CallbackState {
    // A null object, as distinct from Python's None, means there is no callable.
    py::object progress, log;
    // Written and tested under the GIL during the run, and read by the caller after the library
    // has returned.
    std::optional<py::error_already_set> raised;
};

// Only the first exception is kept, since later ones are likely its consequences; a later one is
// dropped. The caller must hold the GIL.
void keep_exception(CallbackState* s, py::error_already_set& e) {
    if (!s->raised) s->raised.emplace(std::move(e));
}

void on_line(void* user, const char* line) {
    auto* s = static_cast<CallbackState*>(user);
    py::gil_scoped_acquire locked;
    // Once something was raised, the host's callable is not called again while the run winds down.
    if (s->raised || !s->log) return;
    // The exception is caught and stored here so that it does not unwind through the library's
    // frames; on_cancel then asks the run to stop.
    try {
        s->log(py::str(line));
    } catch (py::error_already_set& e) {
        keep_exception(s, e);
    }
}

// Progress lines nobody asked for are dropped without taking the GIL.
void drop_line(void*, const char*) {}

void on_status(void* user, const VorkRunStatus* status) {
    auto* s = static_cast<CallbackState*>(user);
    py::gil_scoped_acquire locked;
    if (s->raised || !s->progress) return;
    try {
        // A new dict for each call, so the host may keep or change it without touching later
        // reports.
        py::dict d;
        d["file_number"] = status->file_number;
        d["file_count"] = status->file_count;
        d["squares_done"] = status->squares_done;
        d["squares_total"] = status->squares_total;
        d["file_points"] = status->file_points;
        d["file_points_done"] = status->file_points_done;
        d["points_done"] = status->points_done;
        d["job_points"] = status->job_points;
        s->progress(d);
    } catch (py::error_already_set& e) {
        keep_exception(s, e);
    }
}

// Asked after each step the host is told of: stop once a callback raised
// or a signal handler (Ctrl-C's KeyboardInterrupt) did.
int32_t on_cancel(void* user) {
    auto* s = static_cast<CallbackState*>(user);
    // Declared first so that it is destroyed last: the exception object `e` below must be
    // destroyed with the GIL held.
    py::gil_scoped_acquire locked;
    // With the GIL released the interpreter does not get to run signal handlers for this thread,
    // so they are run here. Python does this on its main thread only; on another thread the call
    // returns 0 and a Ctrl-C does not stop the run from here.
    if (!s->raised && PyErr_CheckSignals() != 0) {
        py::error_already_set e;  // takes the handler's exception off the indicator
        keep_exception(s, e);
    }
    // Stays 1 for the rest of the run once an exception is kept, because `raised` is never
    // cleared.
    return s->raised ? 1 : 0;
}

// ---- The result -------------------------------------------------------------------

py::tuple dz_tuple(const VorkDzStats& s) { return py::make_tuple(s.observations, s.mean, s.rms, s.max_dz); }

// A value that is neither of the two completed outcomes is reported as "failed".
const char* outcome_name(int32_t outcome) {
    switch (outcome) {
        case VORK_COMPLETED: return "completed";
        case VORK_COMPLETED_WITH_GAPS: return "completed with gaps";
        default: return "failed";
    }
}

// The line-bias fit: per flightline (line, estimated, block, pairs, offset,
// standard error, worst residual, misfit) and per pair its residual.
py::dict line_bias_dict(const VorkRunResult& r) {
    py::list lines;
    for (int32_t i = 0; i < r.line_bias_count; ++i) {
        const VorkLineBias& b = r.line_bias[i];
        lines.append(py::make_tuple(b.line, b.estimated != 0, b.block, b.pair_count, b.offset, b.std_error,
                                    b.worst_residual, b.misfit != 0));
    }
    // Sized by pair_count, so entry i belongs to pair i of the result's `pairs`. The copy is
    // skipped at zero, when the source pointer may be null.
    py::array_t<double> residuals(static_cast<py::ssize_t>(r.pair_count));
    if (r.pair_count > 0) std::memcpy(residuals.mutable_data(), r.pair_residuals, static_cast<size_t>(r.pair_count) * sizeof(double));
    py::dict d;
    d["lines"] = lines;
    d["residuals"] = residuals;
    d["sigma"] = r.line_bias_sigma;
    return d;
}

// Copies everything into Python objects, because run_with releases the library's record right
// afterwards; no array here may point into `r`.
py::dict result_dict(int32_t ok, const VorkRunResult& r) {
    py::dict d;
    d["ok"] = ok != 0;
    d["outcome"] = outcome_name(r.outcome);
    d["error_code"] = r.error_code;
    d["error"] = py::str(r.error);
    d["point_files_read"] = r.point_files_read;
    d["observations"] = r.observations;
    py::list passed;
    // The pointer is tested along with the count, so a null list gives an empty Python list.
    for (int32_t i = 0; i < r.passed_over_count && r.passed_over; ++i) passed.append(py::str(r.passed_over[i]));
    d["passed_over"] = passed;
    py::list dropped;
    for (int32_t i = 0; i < r.dropped_square_count && r.dropped_squares; ++i)
        dropped.append(py::make_tuple(r.dropped_squares[i].file_index, r.dropped_squares[i].row,
                                      r.dropped_squares[i].column));
    d["dropped_squares"] = dropped;
    // A failed run stops here: its dict has the error, the files passed over and the dropped
    // squares, but none of the figures. The Python side must look at `ok` before it reads any key
    // set below.
    if (!ok) return d;
    d["rms"] = r.rms;
    d["max_dz"] = r.max_dz;
    d["levels"] = std::vector<int32_t>(r.levels, r.levels + 6);
    py::array_t<int32_t> histogram(1000);
    std::memcpy(histogram.mutable_data(), r.rms_histogram, 1000 * sizeof(int32_t));
    d["histogram"] = histogram;
    py::list lines;
    for (int32_t i = 0; i < r.line_count; ++i) {
        const VorkLineStats& l = r.lines[i];
        lines.append(py::make_tuple(l.line, l.accepted.observations, l.accepted.mean, l.accepted.rms,
                                    l.accepted.max_dz, l.verdict));
    }
    d["lines"] = lines;
    py::list pairs;
    for (int32_t i = 0; i < r.pair_count; ++i) {
        const VorkPairStats& p = r.pairs[i];
        // A nested tuple: the two lines, then (observations, mean, rms, max_dz) over all and over
        // the accepted observations, then the verdict. Readers go by position, so the order is
        // part of the interface.
        pairs.append(py::make_tuple(p.point_line, p.surface_line, dz_tuple(p.all), dz_tuple(p.accepted), p.verdict));
    }
    d["pairs"] = pairs;
    d["verdict"] = r.verdict;
    d["global_verdict"] = r.global_verdict;
    d["required_rms"] = r.required_rms;
    d["required_abs"] = r.required_abs;
    d["warning"] = py::str(r.warning);
    // The key is present only when the library returned a fit.
    if (r.line_bias) d["line_bias"] = line_bias_dict(r);
    // raster_rms stands for the whole raster: when it is set, raster_obs must hold the same number
    // of cells, and when it is null none of these keys exist.
    if (r.raster_rms) {
        py::array_t<double> rms({static_cast<py::ssize_t>(r.raster_rows), static_cast<py::ssize_t>(r.raster_columns)});
        py::array_t<double> obs({static_cast<py::ssize_t>(r.raster_rows), static_cast<py::ssize_t>(r.raster_columns)});
        // Both sides are widened before multiplying, so a large raster does not overflow 32 bits.
        // 200 rows by 300 columns come to 60000 cells, or 480000 bytes, copied row after row into
        // numpy's default layout.
        size_t bytes = static_cast<size_t>(r.raster_rows) * static_cast<size_t>(r.raster_columns) * sizeof(double);
        std::memcpy(rms.mutable_data(), r.raster_rms, bytes);
        std::memcpy(obs.mutable_data(), r.raster_obs, bytes);
        d["raster"] = rms;
        d["raster_counts"] = obs;
        d["transform"] = py::make_tuple(r.raster_transform[0], r.raster_transform[1], r.raster_transform[2],
                                        r.raster_transform[3], r.raster_transform[4], r.raster_transform[5]);
        d["epsg"] = r.raster_epsg;
        // Both branches are wrapped as py::object because the conditional operator needs one
        // common type for text and None.
        d["wkt"] = r.raster_wkt ? py::object(py::str(r.raster_wkt)) : py::object(py::none());
    }
    return d;
}

// The run itself, without the GIL; the result record is released before
// returning, whatever happens.
py::dict run_with(VorkRunOptions* o, CallbackState* callbacks) {
    // Without a log the lines go to drop_line, and without a progress callable there is no status
    // callback at all, so a run nobody watches takes the GIL just for the cancel check.
    o->progress = callbacks->log ? on_line : drop_line;
    o->progress_user = callbacks;
    o->status = callbacks->progress ? on_status : nullptr;
    o->status_user = callbacks;
    // Set in every run, callbacks or not, so that Ctrl-C works even when the host passed none.
    o->cancel = on_cancel;
    o->cancel_user = callbacks;
    VorkRunResult r;
    // Zeroed so that fields the library leaves alone read as null or 0, both in result_dict and in
    // the releasing call.
    std::memset(&r, 0, sizeof r);
    r.size = sizeof r;
    int32_t ok;
    {
        // The callbacks take the GIL back for themselves, which works only because it is given up
        // here; this scope must contain the library call and no Python work.
        py::gil_scoped_release unlocked;
        ok = vork_run(o, &r);
    }
    py::dict d;
    try {
        d = result_dict(ok, r);
    } catch (...) {
        // A call with null options releases what the record owns. It is needed here too, since
        // building the dict can throw, for instance when memory runs out.
        vork_run(nullptr, &r);
        throw;
    }
    vork_run(nullptr, &r);
    return d;
}

// Checks and describes the arrays without copying them. Each buffer goes into `held` as soon as it
// is obtained, so an exception partway releases those already taken.
ArrayPoints array_points(const py::tuple& arrays, std::vector<HeldBuffer>* held) {
    static const char* const names[5] = {"x", "y", "z", "classification", "point_source_id"};
    ArrayPoints p{};
    int64_t count = -1;
    for (int k = 0; k < 5; ++k) {
        held->push_back({one_dimensional(arrays[k], names[k], count)});
        // Refers into the vector, so it is good for this pass only: the next push_back may move
        // the elements. The data pointers taken from it point at the arrays themselves and stay
        // good.
        const py::buffer_info& info = held->back().info;
        if (k == 0) count = info.shape[0];
        if (k < 3) {
            p.axis[k] = coordinate_array(info, names[k]);
        } else {
            std::string format = native_format(info, names[k]);
            const char* wanted = k == 3 ? "uint8" : "uint16";
            // These two types must match exactly, because point_record reads the memory directly
            // as uint8 and uint16.
            if (format != (k == 3 ? "B" : "H")) wrong_dtype(info, names[k], wanted);
        }
    }
    // Positions 3 and 4 follow the order of `names`, and so of the tuple the host passes.
    p.classification = static_cast<const uint8_t*>((*held)[3].info.ptr);
    p.point_source_id = static_cast<const uint16_t*>((*held)[4].info.ptr);
    if (count > INT32_MAX) throw py::value_error("a point file holds at most 2147483647 points");
    p.count = count;
    std::vector<double> scale = three_values(arrays[5], "scale");
    std::vector<double> offset = three_values(arrays[6], "offset");
    for (int k = 0; k < 3; ++k) {
        if (!std::isfinite(offset[k])) throw py::value_error("the offsets must be finite numbers of metres");
        p.axis[k].scale = scale[k];
        p.axis[k].offset = offset[k];
    }
    derive_units(&p);
    // Comes after derive_units because it needs units_per_metre. An offset can be finite in metres
    // and still overflow in file units: 1e306 × 1000 exceeds the largest double, and put_header
    // would write an infinity.
    for (int k = 0; k < 3; ++k)
        if (!std::isfinite(offset[k] * static_cast<double>(p.units_per_metre)))
            throw py::value_error("an offset does not fit a double in file units");
    return p;
}

// _run(options, arrays=None) -> dict: one run; `arrays` is (x, y, z,
// classification, point_source_id, scale, offset) for a run over arrays.
py::dict run(const py::dict& d, py::object arrays) {
    // The order of these declarations matters. Locals are destroyed in reverse, so on an exception
    // the pipe goes first and joins its writer, and only then do the points and the held buffers
    // it was reading go away.
    RunRequest request;
    VorkRunOptions o;
    read_request(d, &request, &o);
    CallbackState callbacks{request.progress, request.log, std::nullopt};
    std::vector<HeldBuffer> held;
    ArrayPoints points{};
    PointPipe pipe;
    if (!arrays.is_none()) {
        points = array_points(arrays.cast<py::tuple>(), &held);
        // Before the pipe starts, so that a bad point is raised with its index and no thread has
        // to be unwound.
        check_points(&points);
        pipe.start(&points);
        // The pipe takes the place of whatever files the options named. The pointer list is
        // rebuilt after this assignment and the options are pointed at it anew, as the earlier
        // pointers are no longer valid.
        request.files = {pipe.path};
        request.file_pointers = {request.files[0].c_str()};
        o.point_file_count = 1;
        o.point_files = request.file_pointers.data();
    }
    py::dict result = run_with(&o, &callbacks);
    {
        // Joining may wait for the writer to finish its batch; the writer needs no GIL, so other
        // Python threads may run in the meantime.
        py::gil_scoped_release unlocked;
        pipe.finish();
    }
    // Comes after the pipe is closed and the library's record released. The host's exception takes
    // precedence: the result is discarded even if the run completed.
    if (callbacks.raised) throw *callbacks.raised;
    return result;
}

// ---- The checkpoint test -----------------------------------------------------------

// What the Python side asked vork_check for, kept alive for the call.
struct CheckRequest {
    std::vector<std::string> files;
    std::vector<const char*> file_pointers;
    std::optional<std::string> checkpoints, csv, summary, require;
    // Own the text that the id and group pointers in `list` refer to, index for index.
    std::vector<std::string> ids, groups;  // of a list of checkpoints
    std::vector<VorkCheckpoint> list;
    std::vector<int32_t> classes;
};

// `k` counts from 0, while the message counts checkpoints from 1. bool is refused for the same
// reason as in number_option.
double coordinate_of(py::handle value, const char* what, int64_t k) {
    if (py::isinstance<py::bool_>(value) || !(PyFloat_Check(value.ptr()) || PyLong_Check(value.ptr()) ||
                                              PyObject_HasAttrString(value.ptr(), "__float__")))
        throw py::type_error("checkpoint " + std::to_string(k + 1) + ": " + what + " must be a number");
    return value.cast<double>();
}

// d["checkpoint_list"]: (id, x, y, z, group or None) per checkpoint, as the
// package normalised it. The library checks the values (finite, unique ids).
void read_checkpoint_list(const py::dict& d, CheckRequest* request) {
    py::list items = d["checkpoint_list"];
    size_t n = items.size();
    if (n > static_cast<size_t>(INT32_MAX)) throw py::value_error("more than 2147483647 checkpoints");
    request->ids.reserve(n);
    request->groups.reserve(n);
    // Remembers which groups were None. `groups` gets an entry for those too, so that its indexes
    // stay in step with `ids` and `list`.
    std::vector<int> has_group(n, 0);
    for (size_t k = 0; k < n; ++k) {
        py::tuple item = items[k];
        int64_t number = static_cast<int64_t>(k);
        request->ids.push_back(c_text(item[0], "checkpoint " + std::to_string(number + 1) + "'s id"));
        has_group[k] = !item[4].is_none();
        request->groups.push_back(has_group[k] ? c_text(item[4], "checkpoint " + std::to_string(number + 1) + "'s group")
                                               : std::string());
        // The text pointers stay null in this pass and are set by the loop below, when all strings
        // are at their final addresses.
        request->list.push_back({nullptr, coordinate_of(item[1], "x", number), coordinate_of(item[2], "y", number),
                                 coordinate_of(item[3], "z", number), nullptr});
    }
    for (size_t k = 0; k < n; ++k) {
        request->list[k].id = request->ids[k].c_str();
        request->list[k].group = has_group[k] ? request->groups[k].c_str() : nullptr;
    }
}

// Built like read_request: the request owns the text and lists, the options point into them, so
// the request must outlive the call unchanged.
void read_check_request(const py::dict& d, CheckRequest* request, VorkCheckOptions* o) {
    std::memset(o, 0, sizeof *o);
    o->size = sizeof *o;
    read_files(d, &request->files, &request->file_pointers);
    request->checkpoints = optional_path(d, "checkpoints");
    // A path and a list are both passed on if both are given; nothing here chooses between them.
    if (d.contains("checkpoint_list")) read_checkpoint_list(d, request);
    request->csv = optional_path(d, "csv");
    request->summary = optional_path(d, "summary");
    if (d.contains("require") && !d["require"].is_none()) request->require = c_text(py::str(d["require"]), "require");
    // Keeps "no classes given" apart from an empty list: [] sets this to 1 with a class_count of
    // 0, while None or a missing key leaves it 0.
    o->classes_given = d.contains("classes") && !d["classes"].is_none() ? 1 : 0;
    if (o->classes_given) read_classes(d["classes"], &request->classes);
    auto c_str = [](const std::optional<std::string>& s) { return s ? s->c_str() : nullptr; };
    o->point_file_count = static_cast<int32_t>(request->file_pointers.size());
    o->point_files = request->file_pointers.empty() ? nullptr : request->file_pointers.data();
    o->checkpoints_path = c_str(request->checkpoints);
    o->checkpoint_count = static_cast<int32_t>(request->list.size());
    o->checkpoints = request->list.empty() ? nullptr : request->list.data();
    o->class_count = static_cast<int32_t>(request->classes.size());
    o->classes = request->classes.empty() ? nullptr : request->classes.data();
    o->max_edge = number_option(d, "max_edge", 0.0);
    o->checkpoint_rmse = number_option(d, "checkpoint_rmse", 0.0);
    o->require_class = c_str(request->require);
    o->max_nva = number_option(d, "max_nva", 0.0);
    o->max_vva = number_option(d, "max_vva", 0.0);
    o->thread_count = int32_option(d, "threads", 0);
    o->csv_path = c_str(request->csv);
    o->summary_path = c_str(request->summary);
    o->summary_append = flag_option(d, "summary_append") ? 1 : 0;
    o->whole_squares = flag_option(d, "whole_squares") ? 1 : 0;
}

// The table's lines: kept for the result and handed to the host's log.
struct CheckLines {
    // Only `log` and `raised` are used; `progress` stays null because the check reports lines and
    // no status.
    CallbackState callbacks;
    std::string table;
};

void on_check_line(void* user, const char* line) {
    auto* s = static_cast<CheckLines*>(user);
    py::gil_scoped_acquire locked;
    // Appended before the test below, so the table goes on growing even after the host's log has
    // raised or when there is no log.
    s->table += line;
    if (s->callbacks.raised || !s->callbacks.log) return;
    try {
        s->callbacks.log(py::str(line));
    } catch (py::error_already_set& e) {
        keep_exception(&s->callbacks, e);
    }
}

// Python reads these figures by position, so a new one belongs at the end.
py::tuple check_stats_tuple(const VorkCheckStats& s) {
    return py::make_tuple(s.count, s.mean, s.std_dev, s.rmse, s.min, s.max, s.accuracy_95, s.percentile_95,
                          s.rmse_combined);
}

// Python text cannot be built from a null C string; a checkpoint without a group therefore shows
// an empty one.
const char* text_or_empty(const char* text) { return text ? text : ""; }

// The checkpoints' columns: numbers as float64 arrays (NaN where the
// checkpoint has no lidar z), ids and groups as lists of text.
void add_checkpoint_columns(const VorkCheckResult& r, py::dict* d) {
    auto n = static_cast<py::ssize_t>(r.checkpoint_count);
    py::array_t<double> x(n), y(n), z(n), lidar_z(n), dz(n);
    py::array_t<int8_t> flag(n);
    py::list ids, groups;
    const double nan = std::nan("");
    // Row k of every column comes from checkpoint k, so the arrays and lists can be read side by
    // side.
    for (py::ssize_t k = 0; k < n; ++k) {
        const VorkCheckpointResult& c = r.checkpoints[k];
        x.mutable_data()[k] = c.x;
        y.mutable_data()[k] = c.y;
        z.mutable_data()[k] = c.z;
        // has_lidar_z governs both lidar_z and dz; without it the library's numbers are not passed
        // on, and NaN marks the gap in the same rows of both columns.
        lidar_z.mutable_data()[k] = c.has_lidar_z ? c.lidar_z : nan;
        dz.mutable_data()[k] = c.has_lidar_z ? c.dz : nan;
        flag.mutable_data()[k] = static_cast<int8_t>(c.flag);
        ids.append(py::str(text_or_empty(c.id)));
        groups.append(py::str(text_or_empty(c.group)));
    }
    (*d)["id"] = ids;
    (*d)["x"] = x;
    (*d)["y"] = y;
    (*d)["z"] = z;
    (*d)["lidar_z"] = lidar_z;
    (*d)["dz"] = dz;
    (*d)["group"] = groups;
    (*d)["flag"] = flag;
}

// As in result_dict, everything is copied out of `r`. A failed check returns only ok, error_code
// and error.
py::dict check_dict(int32_t ok, const VorkCheckResult& r, const std::string& table) {
    py::dict d;
    d["ok"] = ok != 0;
    d["error_code"] = r.error_code;
    d["error"] = py::str(r.error);
    if (!ok) return d;
    add_checkpoint_columns(r, &d);
    py::list groups;
    for (int32_t g = 0; g < r.group_count; ++g)
        groups.append(py::make_tuple(py::str(text_or_empty(r.groups[g].name)), r.groups[g].kind,
                                     r.groups[g].checkpoints, check_stats_tuple(r.groups[g].stats)));
    d["groups"] = groups;
    d["nva"] = check_stats_tuple(r.nva);
    d["vva"] = check_stats_tuple(r.vva);
    d["overall"] = check_stats_tuple(r.overall);
    d["flag_counts"] = std::vector<int32_t>(r.flag_counts, r.flag_counts + 6);
    d["points_read"] = r.points_read;
    d["max_edge"] = r.max_edge;
    d["nominal_spacing"] = r.nominal_spacing;
    d["nva_verdict"] = r.nva_verdict;
    d["vva_verdict"] = r.vva_verdict;
    d["verdict"] = r.verdict;
    d["required_nva"] = r.required_nva;
    d["required_vva"] = r.required_vva;
    d["outlier_count"] = r.outlier_count;
    d["warnings"] = py::str(r.warnings);
    d["table"] = py::str(table);
    return d;
}

// _check(options) -> dict: one call of vork_check without the GIL. The
// entry has no cancel check: a callback's exception (or Ctrl-C) is raised
// once the check has ended.
py::dict check(const py::dict& d) {
    CheckRequest request;
    VorkCheckOptions o;
    read_check_request(d, &request, &o);
    // Both callables start as null objects, not None, which is what on_check_line tests for.
    CheckLines lines{{py::object(), py::object(), std::nullopt}, {}};
    if (d.contains("log") && !d["log"].is_none()) lines.callbacks.log = d["log"];
    // Set whether or not there is a log, because the callback also collects the table for the
    // result.
    o.progress = on_check_line;
    o.progress_user = &lines;
    VorkCheckResult r;
    std::memset(&r, 0, sizeof r);
    r.size = sizeof r;
    int32_t ok;
    {
        py::gil_scoped_release unlocked;
        ok = vork_check(&o, &r);
    }
    py::dict result;
    try {
        result = check_dict(ok, r, lines.table);
    } catch (...) {
        // Null options release the record's memory, on this path and on the normal one below.
        vork_check(nullptr, &r);
        throw;
    }
    vork_check(nullptr, &r);
    // Raised only after the record is released, and in place of the result.
    if (lines.callbacks.raised) throw *lines.callbacks.raised;
    return result;
}

}  // namespace

PYBIND11_MODULE(_vork, m) {
    m.doc() = "The compiled part of vork: one run of the library per call.";
    // `arrays` defaults to None, which makes run read the files named in the options.
    m.def("_run", &run, py::arg("options"), py::arg("arrays") = py::none());
    m.def("_check", &check, py::arg("options"));
    // Lets the Python side compare a result's error_code by name. The casts make the entries plain
    // Python integers.
    m.attr("ERROR_CODES") = py::dict(
        py::arg("ok") = static_cast<int>(VORK_OK), py::arg("argument") = static_cast<int>(VORK_ERROR_ARGUMENT),
        py::arg("output") = static_cast<int>(VORK_ERROR_OUTPUT), py::arg("job_list") = static_cast<int>(VORK_ERROR_JOB_LIST),
        py::arg("point_file") = static_cast<int>(VORK_ERROR_POINT_FILE),
        py::arg("memory") = static_cast<int>(VORK_ERROR_MEMORY),
        py::arg("comparison") = static_cast<int>(VORK_ERROR_COMPARISON),
        py::arg("internal") = static_cast<int>(VORK_ERROR_INTERNAL),
        py::arg("partial") = static_cast<int>(VORK_ERROR_PARTIAL),
        py::arg("cancelled") = static_cast<int>(VORK_ERROR_CANCELLED));
}
