#pragma once

// Where a test program finds this build's programs, its output folders and the tree's
// files. CMake writes the values a program needs into a small generated source of that
// program (qv_build_paths in tests/CMakeLists.txt) and not onto the compiler's command
// line: so the test sources compile alike in every checkout, and a new clone's build
// takes them from the compiler cache. A program that uses a name its target did not
// define fails to link.
namespace qvtest::build {

// Folders.
extern const char kSourceDir[];          // the source tree
extern const char kBinaryDir[];          // the build tree
extern const char kProgramDir[];         // the built programs and their resources
extern const char kTestSourceDir[];      // the test program's own source folder
extern const char kTestOutputDir[];      // where the test program leaves screenshots
extern const char kTestPkiDir[];         // the certificates made once per build
extern const char kHtmlTestSourceDir[];  // the browser test support (qv_html_test_support)
extern const char kHtmlTestOutputDir[];
extern const char kPeersDir[];           // the test peers' scripts (qv_test_peers)
extern const char kPrivateBusConfig[];   // the private D-Bus daemon's configuration

// Programs of this build.
extern const char kQvscPath[];
extern const char kQvcomPath[];
extern const char kQvservicePath[];
extern const char kQvdrvhostPath[];
extern const char kNicflipPath[];
extern const char kQvsupportPath[];
extern const char kQvhelperPath[];
extern const char kQvupdatePath[];
extern const char kRunwellPath[];
extern const char kPacHelperPath[];

// Test peers and stand-ins.
extern const char kPipePeerPath[];
extern const char kServicePeerPath[];
extern const char kTunnelPeerPath[];
extern const char kInstallPeerPath[];
extern const char kWindowStandinPath[];
extern const char kUpdateStandinPath[];
extern const char kFakeTargetPath[];
extern const char kProgressDemoPath[];
extern const char kSetupwisePersonPath[];
extern const char kSampleConfigPath[];

// Test scripts.
extern const char kZipReferenceScript[];
extern const char kUpdateServerScript[];
extern const char kUpdateHarnessScript[];
extern const char kRedirectServerScript[];
extern const char kRunwellHarnessScript[];

}  // namespace qvtest::build
