# Shared libraries loaded on first use (platform/foundation/OnDemand.h): on
# x86-64 a target links a generated table of jumps, one per function named in
# a list file, instead of the libraries; elsewhere it links them as usual.
#   kvn_on_demand(<target> <tag> <list file> <fallback link target> <library files...>)
# The list file holds one KVN_ON_DEMAND_FUNCTION(name) line per function;
# the table's resolver (kvn_<tag>_resolve, generated too) hands the names
# and sonames to kvn::ondemand::resolve.
function(kvn_on_demand target tag list fallback)
  set(libraries ${ARGN})
  if(NOT CMAKE_SYSTEM_PROCESSOR MATCHES "^(x86_64|AMD64|amd64)$")
    target_link_libraries(${target} PUBLIC ${fallback})
    return()
  endif()
  # The libraries' sonames, the names dlopen finds at run time.
  set(sonames "")
  foreach(lib ${libraries})
    execute_process(COMMAND ${CMAKE_READELF} -d ${lib} OUTPUT_VARIABLE dyn ERROR_QUIET)
    if(dyn MATCHES "\\(SONAME\\)[^[]*\\[([^]]+)\\]")
      list(APPEND sonames ${CMAKE_MATCH_1})
    else()
      message(FATAL_ERROR "no soname in ${lib}")
    endif()
  endforeach()
  list(JOIN sonames ":" sonames)
  # One jump per function, through the slot of its index.
  file(STRINGS ${list} lines REGEX "^KVN_ON_DEMAND_FUNCTION\\(")
  set(asm "# Generated from ${list} by cmake/OnDemand.cmake.\n")
  string(APPEND asm "    .section .note.GNU-stack,\"\",@progbits\n    .text\n")
  set(slots "")
  set(names "")
  set(i 0)
  foreach(line ${lines})
    string(REGEX REPLACE "^KVN_ON_DEMAND_FUNCTION\\(([A-Za-z0-9_]+)\\).*" "\\1" name "${line}")
    math(EXPR off "${i} * 8")
    string(APPEND asm "    .globl ${name}\n    .type ${name}, @function\n${name}:\n    jmp *kvn_${tag}_slots+${off}(%rip)\n    .size ${name}, .-${name}\n")
    string(APPEND asm "kvn_${tag}_enter_${i}:\n    movl $${i}, %r11d\n    jmp kvn_${tag}_enter\n")
    string(APPEND slots "    .quad kvn_${tag}_enter_${i}\n")
    string(APPEND names "    \"${name}\",\n")
    math(EXPR i "${i} + 1")
  endforeach()
  # The first call: save the argument registers (the integer ones, %rax for
  # variadic calls, xmm0-7), resolve, restore, and go on into the function.
  string(APPEND asm "kvn_${tag}_enter:\n")
  string(APPEND asm [=[
    pushq %rdi
    pushq %rsi
    pushq %rdx
    pushq %rcx
    pushq %r8
    pushq %r9
    pushq %rax
    pushq %r11
    subq $136, %rsp
    movdqu %xmm0, 0(%rsp)
    movdqu %xmm1, 16(%rsp)
    movdqu %xmm2, 32(%rsp)
    movdqu %xmm3, 48(%rsp)
    movdqu %xmm4, 64(%rsp)
    movdqu %xmm5, 80(%rsp)
    movdqu %xmm6, 96(%rsp)
    movdqu %xmm7, 112(%rsp)
    movl %r11d, %edi
]=])
  string(APPEND asm "    call kvn_${tag}_resolve@PLT\n")
  string(APPEND asm [=[
    movq %rax, %r11
    movdqu 0(%rsp), %xmm0
    movdqu 16(%rsp), %xmm1
    movdqu 32(%rsp), %xmm2
    movdqu 48(%rsp), %xmm3
    movdqu 64(%rsp), %xmm4
    movdqu 80(%rsp), %xmm5
    movdqu 96(%rsp), %xmm6
    movdqu 112(%rsp), %xmm7
    addq $144, %rsp
    popq %rax
    popq %r9
    popq %r8
    popq %rcx
    popq %rdx
    popq %rsi
    popq %rdi
    jmp *%r11
    .data
    .balign 8
]=])
  string(APPEND asm "    .globl kvn_${tag}_slots\n    .hidden kvn_${tag}_slots\nkvn_${tag}_slots:\n${slots}")
  set(out ${CMAKE_CURRENT_BINARY_DIR}/${tag}_jumps.S)
  file(GENERATE OUTPUT ${out} CONTENT "${asm}")
  set(resolver ${CMAKE_CURRENT_BINARY_DIR}/${tag}_resolve.cpp)
  file(GENERATE OUTPUT ${resolver} CONTENT "// Generated from ${list} by cmake/OnDemand.cmake.
#include \"platform/foundation/OnDemand.h\"

namespace {
const char* const kNames[] = {
${names}};
std::once_flag gLoaded;
}  // namespace

extern \"C\" void* kvn_${tag}_slots[];

// Called by the generated entry, with the slot's index, on the first call.
extern \"C\" void* kvn_${tag}_resolve(unsigned index) {
    return kvn::ondemand::resolve(gLoaded, kvn_${tag}_slots, kNames, sizeof kNames / sizeof kNames[0],
                                  \"${sonames}\", index);
}
")
  set_property(DIRECTORY ${CMAKE_SOURCE_DIR} APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${list})
  target_sources(${target} PRIVATE ${out} ${resolver})
  # The headers still come from the fallback target.
  target_include_directories(${target} SYSTEM PUBLIC $<TARGET_PROPERTY:${fallback},INTERFACE_INCLUDE_DIRECTORIES>)
  target_link_libraries(${target} PUBLIC ${CMAKE_DL_LIBS})
endfunction()
