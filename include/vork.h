/* vork: quality control of airborne laser scanning.
 *
 * One call of main_vork or vork_run is one run: it reads the job list (or a
 * list of point files), compares the overlapping flightlines of every point
 * file square by square, appends the sub-area RMS values to the grid file and
 * writes the report. Progress lines go to standard output unless the host
 * takes them. Calls must not overlap. */
#ifndef VORK_H
#define VORK_H

#include <stddef.h>
#include <stdint.h>

#if defined(_WIN32)
#if defined(VORK_BUILDING_LIBRARY)
#define VORK_API __declspec(dllexport)
#elif defined(VORK_STATIC)
#define VORK_API
#else
#define VORK_API __declspec(dllimport)
#endif
#else
#define VORK_API __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Runs the job. Returns 1 when the run completed and the report was written,
 * 0 when it failed; vork_last_error() then says why. A run refuses, touching
 * no file, a report and grid that are one file or that name the job list or
 * a point file it names; it holds an exclusive lock on the report while it
 * runs, so a second run on the same report fails at once. */
VORK_API int32_t main_vork(const char* joblist_path, const char* report_path,
                           const char* grid_path, int32_t class_count,
                           const int32_t* classes, float cell_size, float dz_limit);

/* A short reason for the last failed call of main_vork or vork_run on this
 * thread; the empty string after a successful call. */
VORK_API const char* vork_last_error(void);

/* Receives one progress line, with its trailing "\n" where it has one. */
typedef void (*VorkProgressFn)(void* user, const char* line);

/* Where a run stands, for a host that shows its own progress (a bar): given
 * when a point file has been loaded and after each of its squares is
 * committed, on the calling thread. `size` is sizeof(VorkRunStatus) as the
 * library declares it; fields are only ever appended. */
typedef struct VorkRunStatus {
    uint32_t size;
    int32_t file_number;        /* the entry of the list being compared, from 1
                                   (entries passed over count too) */
    int32_t file_count;         /* entries of the job list or of point_files */
    int32_t squares_done;       /* squares of this file committed */
    int32_t squares_total;      /* squares of this file that hold points */
    int64_t file_points;        /* points of this file */
    int64_t file_points_done;   /* of them, in the squares committed */
    int64_t points_done;        /* points in the squares committed in the whole run */
} VorkRunStatus;

typedef void (*VorkStatusFn)(void* user, const VorkRunStatus* status);

/* The options of vork_run. `size` must be set to sizeof(VorkRunOptions) as
 * the host's header declares it: fields are only ever appended, and a
 * library newer than the host's header treats the fields the host does not
 * know as zero. The first seven values are those of main_vork and are
 * checked as there (a cell size of 0 is refused, not a default); in the
 * fields after them zero (or null) asks for the default. */
typedef struct VorkRunOptions {
    uint32_t size;
    const char* joblist_path;      /* a job list; or null with point_files */
    const char* report_path;
    const char* grid_path;
    int32_t class_count;
    const int32_t* classes;
    float cell_size;               /* side of a sub-area, metres */
    float dz_limit;                /* largest accepted |dz|, metres */
    /* Point files given directly, in run order, instead of a job list:
     * visited as if a job list named them (any file name, spaces too). */
    int32_t point_file_count;
    const char* const* point_files;
    /* Threads comparing squares: 0 = one per core, 1 = the calling thread
     * only. The outputs and the progress lines are the same bytes for every
     * count; progress lines and files are written on the calling thread. */
    int32_t thread_count;
    /* Progress lines go here instead of standard output when set: each
     * line exactly as it would be printed, on the calling thread. */
    VorkProgressFn progress;
    void* progress_user;
    /* Extra outputs; null for none. None of them changes the report, the
     * grid file or the progress lines. */
    const char* summary_path;      /* the run's summary as JSON */
    const char* geotiff_path;      /* float32 GeoTIFF: sub-area RMS, counts */
    const char* separation_path;   /* RGBA image: GeoTIFF (.tif, .tiff) or PNG */
    const char* crs;               /* "EPSG:n" for the rasters; default: the
                                      LAS files' own, none for point files */
    /* A requirement to judge the run against: a quality level "QL0" ...
     * "QL3", or explicit limits in metres (0 = not limited). */
    const char* require_class;
    double max_rms;
    double max_abs;
    /* Where the run stands, when set (see VorkRunStatus); the progress
     * lines are given as ever, to `progress` or standard output. */
    VorkStatusFn status;
    void* status_user;
    /* Partial results, for a run split over machines. With partial_path
     * set the run writes, instead of the report and the grid file (which it
     * leaves untouched and need not be named), a partial: what its commit
     * of every point file would print and add, to be replayed by a merge.
     * It is written under a temporary name and renamed when complete. */
    const char* partial_path;
    /* With entry_slice set only the point-file entries from entry_from up
     * to (not including) entry_to are run: entries of the job list (or of
     * point_files) counted from 0, files that cannot be opened included.
     * An end beyond the last entry means the last entry. */
    int32_t entry_slice;
    int64_t entry_from;
    int64_t entry_to;
    /* A merge: with partial_count > 0 (or next_partial set) the point
     * files are not read; the partials, given in job-list order, are
     * replayed through the run's own commit, so the report, the grid file
     * and the progress lines are those of one run of the whole job list.
     * No job list, point files, classes, cell size or dz limit are given:
     * they come from the partials, which must agree and cover the job list
     * without gap or overlap. */
    int32_t partial_count;
    const char* const* partials;
    /* Partials taken from the host as memory blocks, one per call, in
     * job-list order: 1 with `*data`/`*size` set (valid until the next
     * call) and `*name` naming the block in messages, 0 when none is left,
     * -1 when the host failed (its reason in `error`, `error_size` bytes). */
    int32_t (*next_partial)(void* user, const void** data, size_t* size, const char** name,
                            char* error, size_t error_size);
    void* partial_user;
    /* Non-zero: all point files of the run are read as one point set (one
     * square grid over their union, flightlines from all of them), as if
     * they were one point file: swath files of one survey. Files of
     * different scales or offsets are brought onto the finest scale and a
     * common offset; a coordinate that does not fit 32 bits there fails
     * the run. */
    int32_t merge;
    /* Which points of LAS input take part (a VorkReturns); point files
     * carry no return numbers and refuse anything but VORK_RETURNS_ALL. */
    int32_t returns;
    /* Degrees, 0 = no limit, else above 0 and below 90: a point is measured
     * on another flightline's surface only where that surface's triangle is
     * not steeper than this. */
    double max_slope;
    /* Seconds, 0 = keep the point source IDs: for LAS input with GPS time,
     * a gap in time longer than this starts a new flightline, and the
     * flightlines are numbered 1, 2, ... in time order across all point
     * files of the run, replacing the point source IDs. */
    double recover_flightlines;
    /* A file the host writes itself once the run is done (a map of the grid
     * file, say), or null: refused, before any file is touched, like the
     * run's own outputs when it is the job list, a point file, a partial or
     * one of the run's outputs. `host_output_name` says what it is in the
     * reason ("map"; null: "host output"). */
    const char* host_output_path;
    const char* host_output_name;
} VorkRunOptions;

/* Points selected by VorkRunOptions.returns. */
typedef enum VorkReturns {
    VORK_RETURNS_ALL = 0,
    VORK_RETURNS_LAST = 1,     /* the last return of each pulse (single returns included) */
    VORK_RETURNS_SINGLE = 2    /* pulses with exactly one return */
} VorkReturns;

/* How a run ended. */
typedef enum VorkOutcome {
    VORK_FAILED = 0,                /* nothing usable; the report is empty */
    VORK_COMPLETED = 1,             /* every point file read, every square compared */
    VORK_COMPLETED_WITH_GAPS = 3    /* completed, but point files were passed over
                                       or squares dropped for lack of memory */
} VorkOutcome;

/* What kind of failure, so a host can decide without reading the text. */
typedef enum VorkErrorCode {
    VORK_OK = 0,
    VORK_ERROR_ARGUMENT,      /* bad options, or an output naming an input; no file touched */
    VORK_ERROR_OUTPUT,        /* an output cannot be created, written or locked
                                 (its report in use by another run) */
    VORK_ERROR_JOB_LIST,      /* the job list cannot be opened or read */
    VORK_ERROR_POINT_FILE,    /* a point file is malformed or cannot be read */
    VORK_ERROR_MEMORY,        /* memory exhausted outside a square's comparison */
    VORK_ERROR_COMPARISON,    /* a square's comparison failed */
    VORK_ERROR_INTERNAL,
    VORK_ERROR_PARTIAL        /* a partial given to a merge is damaged, foreign or
                                 does not fit with the others */
} VorkErrorCode;

/* A square left out because its comparison ran out of memory (building the
 * flightlines' TINs or starting to measure): it adds nothing to the totals
 * or the grid file, and the run goes on. */
typedef struct VorkDroppedSquare {
    int32_t file_index;   /* among the point files opened, from 0; 0 for the
                             one point set of a merged run */
    int32_t row;
    int32_t column;
} VorkDroppedSquare;

/* A run judged against a requirement. */
typedef enum VorkVerdict {
    VORK_NOT_JUDGED = 0,      /* no requirement given */
    VORK_PASS = 1,
    VORK_FAIL = 2,
    VORK_NO_DATA = 3          /* no accepted difference to judge */
} VorkVerdict;

/* Statistics of a set of height differences (metres); max_dz is the first
 * difference of largest magnitude, with its sign. */
typedef struct VorkDzStats {
    int64_t observations;
    double mean;
    double rms;
    double max_dz;
} VorkDzStats;

/* One flightline: its points' accepted differences on the other lines. */
typedef struct VorkLineStats {
    int32_t line;
    VorkDzStats accepted;
    int32_t verdict;          /* a VorkVerdict */
} VorkLineStats;

/* One ordered pair: points of point_line measured on the surface of
 * surface_line; every difference, and those below the dz limit. */
typedef struct VorkPairStats {
    int32_t point_line;
    int32_t surface_line;
    VorkDzStats all;
    VorkDzStats accepted;
    int32_t verdict;          /* judged on the accepted differences */
} VorkPairStats;

/* What a run did beyond 1 or 0. `size` is set by the host as for the
 * options. The lists belong to the library: they stay valid until this
 * record is passed to vork_run again, and vork_run(NULL, result) releases
 * them without running anything. Zero the record before its first use. */
typedef struct VorkRunResult {
    uint32_t size;
    int32_t outcome;                  /* a VorkOutcome */
    int32_t error_code;               /* a VorkErrorCode */
    char error[512];                  /* the failure reason, "" when none */
    int32_t point_files_read;         /* point files opened (passed-over ones not) */
    int64_t observations;             /* accepted height differences */
    int32_t passed_over_count;        /* point files that could not be opened */
    char** passed_over;               /* their paths, in run order */
    int32_t dropped_square_count;
    VorkDroppedSquare* dropped_squares;
    void* internal;                   /* the library's, do not touch */
    /* The report's numbers, for a run that completed. */
    double rms;                       /* total RMS(dZ) */
    double max_dz;                    /* maximum deviation, with its sign */
    int32_t levels[6];                /* mm bins of the 50, 70, 80, 90, 95, 98 % levels */
    const int32_t* rms_histogram;     /* 1000 bins of 1 mm */
    int32_t line_count;
    VorkLineStats* lines;             /* every flightline, in order of first appearance */
    int32_t pair_count;
    VorkPairStats* pairs;             /* in order of first measurement */
    int32_t verdict;                  /* a VorkVerdict: global, every line and pair */
    int32_t global_verdict;           /* the global statistics alone */
    double required_rms;              /* the limits judged, metres; 0 = not limited */
    double required_abs;
    char warning[256];                /* e.g. rasters without a coordinate system */
} VorkRunResult;

/* Runs the job the options describe. Returns 1 when the run completed (the
 * outcome then says whether anything was passed over), 0 when it failed; the
 * reason is in result->error and vork_last_error(), and the lists say what
 * was passed over before the failure. `result` may be null.
 * vork_run(NULL, result) only releases the result's lists and returns 1. */
VORK_API int32_t vork_run(const VorkRunOptions* options, VorkRunResult* result);

#ifdef __cplusplus
}
#endif

#endif
