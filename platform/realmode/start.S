// Real-mode start-up, software interrupts, far calls and interrupt handler stubs of the DOS build.
// The C++ code is gcc -m16 code: 32-bit instructions with prefixes, which expects a 386, SS = DS
// = ES, DF = 0 and the high half of ESP clear. Everything here keeps to that.
        .code16gcc
        .set    KIRVEL_ISR_STACK, 4096          // bytes of the handlers' private stack

// ---- Program entry -------------------------------------------------------------------------
// DOS enters with CS = code, SS:SP = top of the stack in the data group (both from the MZ
// header), DS = ES = PSP.
        .section .text.start,"ax"
        .globl _start
_start:
        // The processor test uses 8086 instructions only, so that older processors get the
        // message instead of a crash: bits 12-15 of FLAGS are stuck at 1 on an 8086 and at 0 on a
        // 286 in real mode; a 386 lets bits 12-14 be set.
        pushfw
        popw    %ax
        andw    $0x0FFF, %ax
        pushw   %ax
        popfw
        pushfw
        popw    %ax
        andw    $0xF000, %ax
        cmpw    $0xF000, %ax
        je      .Lnot386
        movw    $0x7000, %ax
        pushw   %ax
        popfw
        pushfw
        popw    %ax
        testw   $0x7000, %ax
        jz      .Lnot386

        cli
        movw    %ds, %bx                // the PSP
        movw    %ss, %ax                // the data group
        movw    %ax, %ds
        movw    %ax, %es
        movw    %ax, %cs:kirvel_dgroup_cs
        movzwl  %sp, %esp
        movw    %sp, %dx                // the stack top the header gave
        sti
        cld
        movl    $__bss_start, %edi
        movl    $__bss_end, %ecx
        subl    %edi, %ecx
        xorb    %al, %al
        rep stosb
        // Written after the clear: these live in .bss.
        movw    %bx, kirvel_psp
        movw    %ds, kirvel_dgroup
        movw    %dx, kirvel_stack_top
        movl    $__init_array_start, %esi
1:      cmpl    $__init_array_end, %esi
        jae     2f
        pushl   %esi
        calll   *(%esi)
        popl    %esi
        addl    $4, %esi
        jmp     1b
2:      calll   kirvel_dos_main
        movw    $0x4CFF, %ax
        int     $0x21

.Lnot386:
        pushw   %cs
        popw    %ds
        movw    $.Lneed386, %dx
        movb    $0x09, %ah
        int     $0x21
        movw    $0x4C01, %ax
        int     $0x21
.Lneed386:
        .ascii  "This program needs a 386 or later processor.\r\n$"

// The data group's segment, where the interrupt stubs find it before DS is theirs.
        .balign 2
        .globl kirvel_dgroup_cs
kirvel_dgroup_cs:
        .word   0

// ---- Software interrupts -------------------------------------------------------------------
// void kirvel_int86(uint32_t number, Registers* regs): INT number with the register block in and
// out. The routine is called through the vector table as INT does it (flags pushed, IF and TF
// cleared, far call), so the vector may point anywhere, our own handler stubs included.
// Registers layout: ax bx cx dx si di ds es flags, 16 bits each.
        .section .text.kirvel_int86,"ax"
        .globl kirvel_int86
kirvel_int86:
        pushl   %ebp
        movl    %esp, %ebp
        movl    %esp, kirvel_isr_floor
        pushl   %ebx
        pushl   %esi
        pushl   %edi
        pushw   %ds
        pushw   %es
        pushw   %fs
        pushw   %gs
        movzbl  8(%ebp), %eax
        shll    $2, %eax
        xorw    %bx, %bx
        movw    %bx, %fs
        pushl   %fs:(%eax)              // the vector: offset, segment
        movl    12(%ebp), %esi
        pushl   %esi                    // the register block, for afterwards
        movw    2(%esi), %bx
        movw    4(%esi), %cx
        movw    6(%esi), %dx
        movw    10(%esi), %di
        movw    14(%esi), %es
        movw    0(%esi), %ax
        pushw   12(%esi)
        movw    8(%esi), %si
        popw    %ds
        pushfw
        cli
        lcallw  *%ss:6(%esp)            // flags at 0, block pointer at 2, vector at 6
        // The routine returned by IRET or RETF 2. Its own 32-bit code (or a program run by 4Bh)
        // may have left the high half of ESP set; DOS 3 and later give SS:SP back.
        movzwl  %sp, %esp
        pushfw
        pushw   %ds
        pushw   %es
        pushw   %di
        pushw   %si
        pushw   %dx
        pushw   %cx
        pushw   %bx
        pushw   %ax
        movw    %ss, %ax
        movw    %ax, %ds
        movl    18(%esp), %esi
        popw    0(%esi)
        popw    2(%esi)
        popw    4(%esi)
        popw    6(%esi)
        popw    8(%esi)
        popw    10(%esi)
        popw    14(%esi)
        popw    12(%esi)
        popw    16(%esi)
        addl    $8, %esp
        popw    %gs
        popw    %fs
        popw    %es
        popw    %ds
        popl    %edi
        popl    %esi
        popl    %ebx
        popl    %ebp
        cld
        retl

// void kirvel_call_far(uint32_t routine): PUSHF + CALL FAR to segment:offset (high:low word),
// as a handler chains to the routine it replaced. Every register survives.
        .section .text.kirvel_call_far,"ax"
        .globl kirvel_call_far
kirvel_call_far:
        movl    %esp, kirvel_isr_floor
        pushal
        pushw   %ds
        pushw   %es
        pushw   %fs
        pushw   %gs
        pushfw
        lcallw  *%ss:46(%esp)           // flags 2 + segments 8 + pushal 32 + return address 4
        movzwl  %sp, %esp
        popw    %gs
        popw    %fs
        popw    %es
        popw    %ds
        popal
        cld
        retl

// ---- Interrupt handler stubs ---------------------------------------------------------------
// Stub i pushes its number and jumps to the common part, which saves every register (32-bit
// general registers, DS, ES, FS, GS), loads the data group into DS and ES, moves to a private
// stack unless it already runs on it (a nested handler), and calls kirvel_isr_table[i], a plain
// C++ function. It returns with IRET; end-of-interrupt and chaining are the handler's business.
        .code16
        .section .text.kirvel_isr,"ax"
        .globl kirvel_isr_stubs
        .set    KIRVEL_ISR_COUNT, 32
kirvel_isr_stubs:
        .set    i, 0
        .rept   KIRVEL_ISR_COUNT
        .byte   0x68                    // push imm16: fixed 6-byte stubs
        .word   i
        .byte   0xE9                    // jmp rel16
        .word   kirvel_isr_common - (. + 2)
        .set    i, i + 1
        .endr

kirvel_isr_common:
        pushal
        pushw   %ds
        pushw   %es
        pushw   %fs
        pushw   %gs
        movw    %cs:kirvel_dgroup_cs, %ax
        movw    %ax, %ds
        movw    %ax, %es
        movw    %sp, %bp
        movzwl  %ss:40(%bp), %ebx       // the stub number, above 4 segments and pushal
        movw    %ss, %dx
        movl    %esp, %ecx
        // The outermost handler starts at the top of the private stack. A nested one stays on
        // the stack it finds when that is ours; when it finds a foreign one (a handler's DOS or
        // BIOS call was interrupted), it goes below the point where that call left our stack.
        incw    kirvel_isr_depth
        cmpw    $1, kirvel_isr_depth
        je      1f
        cmpw    %ax, %dx
        je      2f
        movw    %ax, %ss
        movl    kirvel_isr_floor, %esp
        subl    $256, %esp
        jmp     2f
1:      movw    %ax, %ss
        movl    $kirvel_isr_stack + KIRVEL_ISR_STACK, %esp
2:      pushl   %ecx
        pushw   %dx
        cld
        movl    kirvel_isr_table(,%ebx,4), %eax
        calll   *%eax
        cli
        popw    %dx
        popl    %ecx
        decw    kirvel_isr_depth
        movw    %dx, %ss
        movl    %ecx, %esp
        popw    %gs
        popw    %fs
        popw    %es
        popw    %ds
        popal
        addw    $2, %sp
        iret

        .section .bss.kirvel_isr,"aw",@nobits
        .balign 16
kirvel_isr_stack:
        .skip   KIRVEL_ISR_STACK
        .globl kirvel_isr_depth
kirvel_isr_depth:
        .skip   2
        .balign 4
        .globl kirvel_isr_floor
kirvel_isr_floor:                       // ESP at the latest service call made on our stack
        .skip   4

// The stack is not executable (the linker otherwise assumes it is, and says so for every program).
        .section .note.GNU-stack,"",@progbits
