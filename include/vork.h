/* vork: quality control of airborne laser scanning.
 *
 * One call of main_vork or vork_run is one run: it reads the job list (or a
 * list of point files), compares the overlapping flightlines of every point
 * file square by square, appends the sub-area RMS values to the grid file and
 * writes the report. Progress lines go to standard output unless the host
 * takes them. Each call has its own state: calls on several threads may run
 * at once, each with outputs of its own. */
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
    int64_t job_points;         /* points of the whole job: the header counts of
                                   every listed file (0 for an entry that names
                                   no readable point file or lies outside the
                                   entries run), each set's own count once it is
                                   loaded; 0 when not known (a merge of partials) */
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
    /* Threads comparing squares: 0 = one per CPU the process may use (its
     * affinity mask, bounded by a cgroup CPU quota), 1 = the calling thread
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
     * It is written under a temporary name and renamed when complete.
     * A partial run refuses the summary, rasters and HTML report: the
     * merge of the partials writes them. */
    const char* partial_path;
    /* With entry_slice set only the point-file entries from entry_from up
     * to (not including) entry_to are run: entries of the job list (or of
     * point_files) counted from 0, files that cannot be opened included.
     * An end beyond the last entry means the last entry. */
    int32_t entry_slice;
    int64_t entry_from;
    int64_t entry_to;
    /* A merge of partials: with partial_count > 0 (or next_partial set)
     * the point files are not read; the partials, given in job-list order, are
     * replayed through the run's own commit, so the report, the grid file
     * and the progress lines are those of one run of the whole job list.
     * No job list, point files, classes, cell size or dz limit are given:
     * they come from the partials, which must agree and cover the job list
     * without gap or overlap. */
    int32_t partial_count;
    const char* const* partials;
    /* Partials taken from the host as memory blocks, one per call, in
     * job-list order; it returns a VorkNextPartial: VORK_PARTIAL_GIVEN (1)
     * with `*data`/`*size` set (valid until the next call) and `*name`
     * naming the block in messages, VORK_PARTIAL_NONE_LEFT (0) when none is
     * left, VORK_PARTIAL_HOST_FAILED (-1) when the host failed (its reason
     * in `error`, `error_size` bytes). */
    int32_t (*next_partial)(void* user, const void** data, size_t* size, const char** name,
                            char* error, size_t error_size);
    void* partial_user;
    /* Non-zero: all point files of the run are read as one point set (one
     * square grid over their union, flightlines from all of them), as if
     * they were one point file: swath files of one survey. Files of
     * different scales or offsets are brought onto the finest scale and a
     * common offset; a coordinate that does not fit 32 bits there fails
     * the run. Named one_point_set; merge is the same field under its
     * first name (the command line's --merge), kept for existing hosts,
     * and no relation of the merge of partials above. */
    union {
        int32_t one_point_set;
        int32_t merge;
    };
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
    /* Asked on the calling thread after a point file is loaded and after
     * each committed square, when set: non-zero stops the run, which then
     * fails with VORK_ERROR_CANCELLED (the report empty, no extra output
     * written). */
    int32_t (*cancel)(void* user);
    void* cancel_user;
    /* Non-zero: the result record receives the sub-area RMS values on the
     * regular grid of the GeoTIFF (the raster_* fields), also when no
     * raster file is written. */
    int32_t keep_raster;
    /* Non-zero: each flightline's vertical offset against the block of
     * lines it overlaps, by weighted least squares on the accepted pair
     * means (the offsets of a block sum to zero), into the result's
     * line_bias and the summary. Not with partial_path: a merge estimates
     * it from the whole run's pairs. */
    int32_t line_bias;
    /* Metres, 0 = 0.01: a pair whose mean misses the fit by more than
     * this names its two lines as not fitting one offset. */
    double line_bias_tolerance;
    /* The QC report as one self-contained HTML file (CSS and images inline,
     * no script, no network reference); null for none. It is written from
     * the run's summary, as the summary file is. */
    const char* html_path;
    const char* html_title;        /* the survey's name; null: from the job
                                      list's or the first file's name */
    const char* command_line;      /* shown in the report; null: not shown */
    /* A file the host writes itself once the run is done (a map of the grid
     * file, say), or null: refused, before any file is touched, like the
     * run's own outputs when it is the job list, a point file, a partial or
     * one of the run's outputs. `host_output_name` says what it is in the
     * reason ("map"; null: "host output"). */
    const char* host_output_path;
    const char* host_output_name;
    /* Non-zero: the point density per cell of a density grid, for all
     * flightlines together and per flightline, judged against the quality
     * levels' aggregate nominal pulse density, into the result and the
     * summary. Counts the points the run reads (all classes, the returns
     * selected). Not with partial_path or partials: a merge holds no
     * points to count. */
    int32_t density;
    /* Metres, 0 = 1: the side of a density cell; 100 m must be a whole
     * number of cells, at most 1000. */
    double density_cell;
    /* Non-zero: each flightline's smooth surface precision: in cells of
     * the classes compared, the spread of the line's own points about
     * their least-squares plane (the slope-corrected range and the RMS of
     * the residuals), judged per quality level, into the result and the
     * summary. Not with partial_path or partials. */
    int32_t precision;
    /* Metres, 0 = 1: side of a precision cell (as density_cell). */
    double precision_cell;
    /* Degrees, 0 = 5: a cell whose plane is steeper is not flat ground. */
    double precision_slope;
    /* Non-zero: per flightline, the straight line fitted to the accepted
     * dz of its points against their scan angle (slope in mm per degree:
     * a roll; intercept: the height offset), into the result and the
     * summary. Needs LAS or LAZ input (point files carry no scan angle:
     * refused); not with partial_path or partials. */
    int32_t scan_angle_fit;
    /* With density (precision): a float32 GeoTIFF of the density cells,
     * band 1 points per m², band 2 cells (of the precision cells, band 1
     * the mean slope-corrected range of the lines' fits, band 2 their
     * number), one pixel per cell; null: none. */
    const char* density_geotiff_path;
    const char* precision_geotiff_path;
} VorkRunOptions;

/* What VorkRunOptions.next_partial returns (as an int32_t). */
typedef enum VorkNextPartial {
    VORK_PARTIAL_HOST_FAILED = -1, /* the host failed; its reason in `error` */
    VORK_PARTIAL_NONE_LEFT = 0,    /* every partial has been given */
    VORK_PARTIAL_GIVEN = 1         /* the next partial is in `*data`, `*size` */
} VorkNextPartial;

/* Points selected by VorkRunOptions.returns. */
typedef enum VorkReturns {
    VORK_RETURNS_ALL = 0,
    VORK_RETURNS_LAST = 1,     /* the last return of each pulse (single returns included) */
    VORK_RETURNS_SINGLE = 2,   /* pulses with exactly one return */
    VORK_RETURNS_FIRST = 3     /* the first return of each pulse (single returns included) */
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
    VORK_ERROR_PARTIAL,       /* a partial given to a merge is damaged, foreign or
                                 does not fit with the others */
    VORK_ERROR_CANCELLED      /* the host's cancel callback stopped the run */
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

/* One flightline's offset against its block (line_bias of the options). */
typedef struct VorkLineBias {
    int32_t line;
    int32_t estimated;        /* 0: no measured pair ties the line to another */
    int32_t block;            /* lines tied together by measured pairs, from 0; -1 when not estimated */
    int32_t pair_count;       /* ordered pairs of the line with accepted differences */
    double offset;            /* metres above its block (negative: below); a block's offsets sum to 0 */
    double std_error;         /* metres */
    double worst_residual;    /* the largest residual of its pairs, signed, metres */
    int32_t misfit;           /* 1: a pair of the line misses the fit by more than the tolerance */
} VorkLineBias;

/* One flightline's single-swath density (density of the options). */
typedef struct VorkLineDensity {
    int32_t line;
    int64_t points;
    int64_t cells;            /* density cells holding a point of the line */
    double density;           /* points per m² of those cells */
    double spacing;           /* metres, 1 / sqrt(density) */
} VorkLineDensity;

/* One flightline's smooth surface precision (precision of the options). */
typedef struct VorkLinePrecision {
    int32_t line;
    int64_t cells;            /* cells assessed: flat, at least 4 points of the line */
    int64_t points;
    int64_t steep_cells;      /* cells left out for their slope */
    double rmsdz;             /* metres: residuals about the cells' planes */
    double mean_range;        /* metres: the mean slope-corrected range */
    double max_range;
    double share_within[4];   /* cells whose range meets QL0 .. QL3 */
    int32_t passes[4];        /* the mean range meets QL0 .. QL3 */
} VorkLinePrecision;

/* One flightline's dz against scan angle (scan_angle_fit of the options);
 * NaN where fewer than 3 differences or one scan angle only. */
typedef struct VorkLineScanFit {
    int32_t line;
    int64_t observations;     /* accepted differences of the line's points */
    double slope;             /* mm per degree of scan angle */
    double slope_se;
    double intercept;         /* metres at nadir */
    double intercept_se;
    double mean_angle;        /* degrees */
} VorkLineScanFit;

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
    /* Why a completed run has no accepted height difference (one flightline
     * per file without merge, no point of the selected classes, no
     * overlap); "" when it has some. The report is written as ever. */
    char nothing_measured[256];
    /* With keep_raster, for a run that completed: the sub-area RMS values
     * (metres) and observation counts on one regular grid of the cell size,
     * north up, row-major from the top, NaN and 0 where nothing was
     * measured; the GDAL geotransform of the grid and the coordinate
     * system the GeoTIFF would carry (an EPSG code > 0, or the WKT of a LAS
     * file, or neither). A raster that cannot be kept (larger than a
     * GeoTIFF is written, or memory exhausted) is left out, the run
     * completes and `warning` says why. */
    int32_t raster_rows;
    int32_t raster_columns;
    double* raster_rms;
    double* raster_obs;
    double raster_transform[6];
    int32_t raster_epsg;
    char* raster_wkt;                 /* null when not known */
    /* With line_bias asked for: every flightline, in the order of lines[],
     * and per entry of pairs[] the residual of its mean about the fit
     * (NaN for a pair without accepted differences). */
    int32_t line_bias_count;
    VorkLineBias* line_bias;
    const double* pair_residuals;
    double line_bias_sigma;           /* metres per difference, behind the standard errors */
    /* With density asked for: the aggregate density over the cells that
     * hold points, the share of those cells at each quality level's
     * density (QL0 .. QL3) and whether the aggregate meets it, and every
     * flightline's single-swath density in order of first appearance. */
    int32_t density_asked;
    double density_cell;              /* metres */
    int64_t density_points;
    int64_t density_cells;
    double density;                   /* points per m² (aggregate nominal pulse density) */
    double density_spacing;           /* metres */
    double density_share[4];
    int32_t density_passes[4];
    int32_t density_line_count;
    VorkLineDensity* density_lines;
    /* With precision asked for: every flightline met in a cell of 4 points or more,
     * in order of first appearance. */
    int32_t precision_asked;
    double precision_cell;            /* metres */
    double precision_slope;           /* degrees */
    int32_t precision_line_count;
    VorkLinePrecision* precision_lines;
    /* With scan_angle_fit asked for: every flightline, in the order of
     * lines[]. */
    int32_t scan_fit_count;
    VorkLineScanFit* scan_fit;
} VorkRunResult;

/* Runs the job the options describe. Returns 1 when the run completed (the
 * outcome then says whether anything was passed over), 0 when it failed; the
 * reason is in result->error and vork_last_error(), and the lists say what
 * was passed over before the failure. `result` may be null.
 * vork_run(NULL, result) only releases the result's lists and returns 1. */
VORK_API int32_t vork_run(const VorkRunOptions* options, VorkRunResult* result);

/* ---- Absolute accuracy against surveyed checkpoints ---------------------- */

/* One surveyed checkpoint, in the point files' coordinate system and
 * vertical datum (metres). `group` names its land cover ("open", "urban",
 * "forest", ...) or the NVA/VVA split; null or "" counts as non-vegetated. */
typedef struct VorkCheckpoint {
    const char* id;
    double x;
    double y;
    double z;
    const char* group;
} VorkCheckpoint;

/* What became of a checkpoint (VorkCheckpointResult.flag). The first three
 * enter the statistics; the others are listed and counted apart. */
typedef enum VorkCheckFlag {
    VORK_CHECK_OK = 0,         /* inside a triangle of short edges */
    VORK_CHECK_VERTEX = 1,     /* on a lidar point */
    VORK_CHECK_EDGE = 2,       /* on a triangle's edge */
    VORK_CHECK_OUTSIDE = 3,    /* outside the extent of every point file */
    VORK_CHECK_GAP = 4,        /* within the data's extent, but no triangle of the selected points */
    VORK_CHECK_LONG_EDGE = 5   /* in a triangle with an edge longer than max_edge: z given, not counted */
} VorkCheckFlag;

/* The options of vork_check; `size` as for VorkRunOptions (fields only ever
 * appended, zero or null asks for the default). All point files are read as
 * one point set (as VorkRunOptions.merge does). */
typedef struct VorkCheckOptions {
    uint32_t size;
    int32_t point_file_count;
    const char* const* point_files;
    /* The checkpoints: a file (comma, semicolon, tab or space separated,
     * with or without a header line), or a list. */
    const char* checkpoints_path;
    int32_t checkpoint_count;
    const VorkCheckpoint* checkpoints;
    /* The classes whose points make the surface; none given: 2 (ground). */
    int32_t class_count;
    const int32_t* classes;
    int32_t classes_given;         /* non-zero: class_count/classes hold, also an empty list */
    /* The longest triangle edge a checkpoint is measured in, metres; 0:
     * three times the nominal point spacing of the squares checked. */
    double max_edge;
    /* The checkpoints' own RMSEz (metres), combined into the NVA RMSEz as
     * sqrt(RMSEz² + this²); 0 for none. */
    double checkpoint_rmse;
    /* A requirement: "QL0" ... "QL3", or limits (metres, 0 = none) on the
     * NVA RMSEz and the VVA 95th percentile of |dz|. */
    const char* require_class;
    double max_nva;
    double max_vva;
    int32_t thread_count;          /* 0: one per core */
    const char* csv_path;          /* one line per checkpoint; null for none */
    const char* summary_path;      /* JSON; null for none */
    /* Non-zero: summary_path names a summary that exists (a run's) and
     * the check is added to it under "checkpoints", replacing the file
     * only when the whole document is written. */
    int32_t summary_append;
    /* The table of figures goes here, one line a call, instead of to
     * standard output when set. */
    VorkProgressFn progress;
    void* progress_user;
    /* Non-zero: triangulate each square with its whole band, not only the
     * windows around its checkpoints (the straightforward way; the same
     * heights, more memory and time). */
    int32_t whole_squares;
    /* The check as one self-contained HTML page; null for none. */
    const char* html_path;
    const char* html_title;        /* null: the first point file's name */
    const char* command_line;      /* shown on the page; null: not known */
} VorkCheckOptions;

typedef struct VorkCheckpointResult {
    const char* id;                /* the library's copy */
    double x, y, z;
    const char* group;
    int32_t flag;                  /* a VorkCheckFlag */
    int32_t has_lidar_z;
    double lidar_z;
    double dz;                     /* lidar_z - z */
} VorkCheckpointResult;

/* Statistics of the counted dz of a set of checkpoints, metres; NaN where
 * there are too few checkpoints. */
typedef struct VorkCheckStats {
    int32_t count;
    double mean;
    double std_dev;                /* n - 1 in the divisor */
    double rmse;
    double min;
    double max;
    double accuracy_95;            /* 1.96 × RMSEz */
    double percentile_95;          /* of |dz|, linear between closest ranks */
    double rmse_combined;          /* with the checkpoints' own RMSEz */
} VorkCheckStats;

typedef struct VorkCheckGroup {
    const char* name;
    int32_t kind;                  /* 0 non-vegetated, 1 vegetated, 2 neither */
    int32_t checkpoints;           /* of the group, counted or not */
    VorkCheckStats stats;
} VorkCheckGroup;

/* What vork_check found; `size` as for VorkRunResult. The lists belong to
 * the library until the record is passed again; vork_check(NULL, result)
 * releases them. Zero the record before its first use. */
typedef struct VorkCheckResult {
    uint32_t size;
    int32_t error_code;            /* a VorkErrorCode */
    char error[512];
    int32_t checkpoint_count;
    VorkCheckpointResult* checkpoints;   /* in the order given */
    int32_t group_count;
    VorkCheckGroup* groups;        /* in order of first appearance */
    VorkCheckStats nva;            /* non-vegetated checkpoints */
    VorkCheckStats vva;            /* vegetated checkpoints */
    VorkCheckStats overall;
    int32_t flag_counts[6];        /* per VorkCheckFlag */
    int64_t points_read;
    double max_edge;               /* the limit used, metres */
    double nominal_spacing;        /* of the squares checked, metres; NaN when unknown */
    int32_t nva_verdict;           /* VorkVerdict */
    int32_t vva_verdict;
    int32_t verdict;               /* both */
    double required_nva;           /* the limits judged, metres; 0 = none */
    double required_vva;
    int32_t outlier_count;         /* counted checkpoints beyond 3 sigma of their set */
    char warnings[1024];           /* one warning a line */
    void* internal;
} VorkCheckResult;

/* Tests the surface of the selected classes against the checkpoints.
 * Returns 1 when the check ran (the verdict then says whether it met the
 * requirement), 0 when it failed (the reason in result->error and
 * vork_last_error()). vork_check(NULL, result) only releases the lists. */
VORK_API int32_t vork_check(const VorkCheckOptions* options, VorkCheckResult* result);

#ifdef __cplusplus
}
#endif

#endif
