# Fails when a Windows binary moves a 256-bit or 512-bit value to or from the stack
# with an instruction that requires alignment (vmovapd, vmovaps, vmovdqa*, vmovnt*).
# The Win64 ABI aligns the stack to 16 bytes only; MinGW GCC nevertheless spills
# such values to slots it assumes aligned, and the module then faults on real Windows
# whenever the stack happens to be misaligned (wine and Linux hide it).
#   cmake -DOBJDUMP=x86_64-w64-mingw32-objdump -DBINARY=Talvo.vst3 -DWORK=dir
#         [-DEXPECT_FAULT=ON] -P CheckStackVectorMoves.cmake
# EXPECT_FAULT turns the check around, for the fixture that proves it can fail.
cmake_minimum_required(VERSION 3.22)

get_filename_component(name "${BINARY}" NAME)
set(listing "${WORK}/${name}.disassembly.txt")
execute_process(COMMAND ${OBJDUMP} -d --no-show-raw-insn "${BINARY}" OUTPUT_FILE "${listing}" RESULT_VARIABLE failed)
if(failed)
    message(FATAL_ERROR "objdump cannot disassemble ${BINARY}")
endif()

# AT&T syntax: "vmovapd %ymm1,0x20(%rsp)" or "vmovdqa64 0x40(%rbp),%zmm2".
set(aligned "vmov(ap[sd]|dqa(32|64)?|ntp[sd]|ntdq)[ \t]")
set(wide "%[yz]mm[0-9]")
set(stack "\\(%r[sb]p[,)]")
execute_process(COMMAND grep -E "${aligned}.*${wide}.*${stack}|${aligned}.*${stack}.*${wide}" "${listing}"
                OUTPUT_VARIABLE faults RESULT_VARIABLE grepResult)
execute_process(COMMAND grep -c -E "${wide}" "${listing}" OUTPUT_VARIABLE wideCount OUTPUT_STRIP_TRAILING_WHITESPACE)

if(EXPECT_FAULT)
    if(NOT faults)
        message(FATAL_ERROR "the check found no aligned wide stack move in ${name}, which has one")
    endif()
    message(STATUS "found, as expected:\n${faults}")
    return()
endif()

if(faults)
    string(SUBSTRING "${faults}" 0 2000 excerpt)
    message(FATAL_ERROR "${name} moves 256/512-bit values to or from the stack with aligned instructions:\n${excerpt}")
endif()
# A module without any wide instruction would pass vacuously: the AVX2 kernels must be in it.
if(NOT wideCount GREATER 0)
    message(FATAL_ERROR "${name} contains no 256-bit instruction at all: the AVX2 kernels are missing")
endif()
message(STATUS "${name}: ${wideCount} instructions on 256/512-bit registers, none aligned to the stack")
