/* vork: quality control of airborne laser scanning.
 *
 * One call of main_vork is one run: it reads the job list, compares the
 * overlapping flightlines of every point file it names square by square,
 * appends the sub-area RMS values to the grid file and writes the report.
 * Progress lines go to standard output. Calls must not overlap. */
#ifndef VORK_H
#define VORK_H

#include <stdint.h>

#if defined(_WIN32)
#define VORK_API __declspec(dllexport)
#else
#define VORK_API __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Runs the job. Returns 1 when the run completed and the report was written,
 * 0 when it failed; vork_last_error() then says why. */
VORK_API int32_t main_vork(const char* joblist_path, const char* report_path,
                           const char* grid_path, int32_t class_count,
                           const int32_t* classes, float cell_size, float dz_limit);

/* A short reason for the last failed call of main_vork on this thread; the
 * empty string after a successful call. */
VORK_API const char* vork_last_error(void);

#ifdef __cplusplus
}
#endif

#endif
