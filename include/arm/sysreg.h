/* ARM system registers and cache/TLB/barrier operations, named once with
 * their coprocessor-15 encodings (coprocessor, opc1, CRn, CRm, opc2).
 * Assembly uses them through ldcopr/stcopr (include/arm/asm.h); C++ through
 * the accessors at the end of this file. */
#ifndef QUARN_ARM_SYSREG_H
#define QUARN_ARM_SYSREG_H

/* Identification */
#define MIDR        p15, 0, c0, c0, 0
#define CTR         p15, 0, c0, c0, 1
#define MPIDR       p15, 0, c0, c0, 5
#define ID_PFR1     p15, 0, c0, c1, 1
#define ID_MMFR0    p15, 0, c0, c1, 4
#define ID_MMFR1    p15, 0, c0, c1, 5

/* PL1 memory system */
#define SCTLR       p15, 0, c1, c0, 0
#define TTBR0       p15, 0, c2, c0, 0
#define TTBCR       p15, 0, c2, c0, 2
#define DACR        p15, 0, c3, c0, 0

/* Protection unit (region 7 and the per-region attribute bit fields) */
#define MPU_DCACHEABLE  p15, 0, c2, c0, 0   /* unified form: cacheable bits */
#define MPU_ICACHEABLE  p15, 0, c2, c0, 1
#define MPU_BUFFERABLE  p15, 0, c3, c0, 0
#define MPU_DACCESS     p15, 0, c5, c0, 0   /* unified form: access permissions */
#define MPU_IACCESS     p15, 0, c5, c0, 1
#define MPU_REGION7_D   p15, 0, c6, c7, 0   /* unified form: region 7 base and size */
#define MPU_REGION7_I   p15, 0, c6, c7, 1

/* Cache, branch-predictor, TLB and barrier operations */
#define INV_UNIFIED     p15, 0, c7, c0, 0   /* invalidate the whole unified cache */
#define ICIALLU         p15, 0, c7, c5, 0   /* invalidate the whole instruction cache */
#define CP15ISB         p15, 0, c7, c5, 4   /* prefetch flush */
#define BPIALL          p15, 0, c7, c5, 6
#define INV_DCACHE      p15, 0, c7, c6, 0   /* invalidate the whole data cache */
#define INV_BOTH        p15, 0, c7, c7, 0   /* invalidate both caches */
#define CP15DSB         p15, 0, c7, c10, 4  /* drain write buffer */
#define CLEAN_INV_DCACHE p15, 0, c7, c14, 0 /* clean and invalidate the whole data cache */
#define DCCIMVAC        p15, 0, c7, c14, 1
#define CLEAN_INV_DINDEX p15, 0, c7, c14, 2 /* clean and invalidate a data-cache entry by index */
#define CLEAN_INV_UNIFIED p15, 0, c7, c15, 0
#define TLBIALL         p15, 0, c8, c7, 0

/* Virtualisation extensions (HYP mode) */
#define VPIDR       p15, 4, c0, c0, 0
#define VMPIDR      p15, 4, c0, c0, 5
#define HSCTLR      p15, 4, c1, c0, 0
#define HCR         p15, 4, c1, c1, 0
#define HDCR        p15, 4, c1, c1, 1
#define HCPTR       p15, 4, c1, c1, 2
#define HSTR        p15, 4, c1, c1, 3
#define HVBAR       p15, 4, c12, c0, 0
#define ICC_HSRE    p15, 4, c12, c9, 5
#define ICH_HCR     p15, 4, c12, c11, 0

/* Bits */
#define SCTLR_M         (1 << 0)
#define SCTLR_A         (1 << 1)
#define SCTLR_C         (1 << 2)
#define SCTLR_W         (1 << 3)
#define SCTLR_CP15BEN   (1 << 5)
#define SCTLR_I         (1 << 12)
#define SCTLR_RR        (1 << 14)
#define SCTLR_U         (1 << 22)
#define SCTLR_TRE       (1 << 28)
#define HSCTLR_M        (1 << 0)
#define HSCTLR_C        (1 << 2)
#define HSCTLR_TE       (1 << 30)

#define PSR_MODE_MASK   0x1f
#define PSR_MODE_USR    0x10
#define PSR_MODE_SVC    0x13
#define PSR_MODE_HYP    0x1a
#define PSR_F           (1 << 6)
#define PSR_I           (1 << 7)
#define PSR_A           (1 << 8)

#if defined(__cplusplus) && defined(__arm__)
#include <cstdint>
#define QUARN_SYSREG_ACCESSORS(name, cp, opc1, crn, crm, opc2)                         \
    inline uint32_t read_##name() {                                                    \
        uint32_t v;                                                                    \
        asm volatile("mrc " #cp ", " #opc1 ", %0, " #crn ", " #crm ", " #opc2 : "=r"(v)); \
        return v;                                                                      \
    }
#define QUARN_SYSREG(name, ...) QUARN_SYSREG_ACCESSORS(name, __VA_ARGS__)
namespace quarn::arm {
QUARN_SYSREG(sctlr, SCTLR)
QUARN_SYSREG(hsctlr, HSCTLR)
QUARN_SYSREG(id_mmfr0, ID_MMFR0)
inline uint32_t read_cpsr() {
    uint32_t v;
    asm volatile("mrs %0, cpsr" : "=r"(v));
    return v;
}
}  // namespace quarn::arm
#undef QUARN_SYSREG
#undef QUARN_SYSREG_ACCESSORS
#endif

#endif
