#pragma once
// Shared libraries loaded on first use instead of at process start. FFmpeg
// and libcurl pull in well over a hundred further libraries (codecs, TLS,
// Kerberos, LDAP, GPU libraries), whose loading and symbol binding cost the
// start more than anything else the program does before its first frame,
// and a start needs neither before the window shows. The program calls them
// as usual; each function it calls (a list file per library) is a jump
// through a slot of a table that the build generates in assembly
// (cmake/OnDemand.cmake). Every slot starts at an entry that loads the
// libraries, fills the whole table and goes on into the real function with
// the caller's arguments untouched; later calls jump straight there.
// Where the build does not generate the jumps (other than x86-64), the
// program links the libraries as usual and none of this is compiled.
#include <cstddef>
#include <mutex>

namespace kvn::ondemand {

// Loads the libraries (sonames separated by ':') once, fills slots[i] with
// names[i] for every i below count and returns slots[index]. Any thread;
// concurrent first calls wait for the one loading. A library or a function
// that is missing ends the process with a message: the program was built
// against them.
void* resolve(std::once_flag& once, void** slots, const char* const* names, size_t count, const char* sonames,
              unsigned index);

}  // namespace kvn::ondemand
