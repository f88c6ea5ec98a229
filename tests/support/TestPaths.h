#pragma once

/** Where the tests find this build's programs; defined in a source the build generates. */
namespace qmTestPaths
{
/** The build folder: the program, its app folder, the tests' helper programs. */
extern const char* const binaryDir;
/** The stand-in touch-screen driver library, and its build that lacks an entry point. */
extern const char* const fakeUpddLibrary;
extern const char* const fakeUpddPartialLibrary;
} // namespace qmTestPaths
