# A function that spills a 256-bit register with an aligned move to the stack:
# what the module check must find.
    .text
    .globl alignedStackMove
alignedStackMove:
    subq $40, %rsp
    vmovapd %ymm1, (%rsp)
    vmovdqa 0x20(%rbp), %ymm2
    addq $40, %rsp
    ret
