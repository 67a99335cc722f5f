#ifndef KYDBBENCHPEAK_H
#define KYDBBENCHPEAK_H

// What the benchmark main needs of the scene benchmarks to measure peak
// memory in fresh processes.
#include <functional>
#include <string>

/// The operations measured ("SavePlain", ...), ending with null; "Operation/peer"
/// measures the operation against that peer instead of "osg".
extern const char* const kDbBenchPeakCases[];

/// The folder of the scene files.
std::string kyDbBenchFolder();
/// Removes that folder unless it was given (KY_DB_BENCH_DIR).
void kyDbBenchRemoveFolder();

/// Runs one operation of who ("kyDb" or "osg"): prepares what it needs (the
/// scene to save), calls ready, then saves or loads. True when it worked.
bool kyDbBenchPeakWork(const std::string& who, const std::string& operation, const std::function<void()>& ready);

/// The same for the kyl geometry operations ("KylGeometrySave",
/// "KylGeometryLoad"), which kyDbBenchPeakWork hands on.
bool kyDbKylGeometryPeakWork(const std::string& who, const std::string& operation, const std::function<void()>& ready);

/// The same for the OpenFlight load ("FltLoad").
bool kyDbFltPeakWork(const std::string& who, const std::function<void()>& ready);
/// The same for the OBJ load ("ObjLoad"), with who "kyDb" or "assimp".
bool kyDbObjPeakWork(const std::string& who, const std::string& operation, const std::function<void()>& ready);

#endif
