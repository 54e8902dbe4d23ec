// The canned boot logs the demo ports replay: one board that dies in its
// storage bring-up, one whose kernel panics and reboots in a loop, and one
// healthy boot. Plain ASCII, every line ended by LF.
#include "serial/serial_ports.h"

namespace vade {
namespace {

// The text begins right after "log(", so the first replayed line is the format header, and the LF
// before the closing delimiter ends the last line. This log stops at the fatal-error lines without
// a reboot.
constexpr std::string_view qualcomm_ufs_fail_log = R"log(Format: Log Type - Time(microsec) - Message - Optional Info
Log Type: B - Since Boot(Power On Reset),  D - Delta,  S - Statistic
S - QC_IMAGE_VERSION_STRING=BOOT.XF.4.1-00343-SM8250LZB-1.DEMO
S - IMAGE_VARIANT_STRING=SocKona.DEMO
S - OEM_IMAGE_VERSION_STRING=vade-build01
S - Boot Interface: UFS
S - Secure Boot: On
S - Boot Config = 0x00000001
S - Core 0 Frequency, 1516 MHz
S - PBL Patch Ver: 4, PBL freq: 600 MHz
B -     67243 - PBL, End
B -     81631 - SBL1, Start
B -    206823 - SBL1 Build
D -     16409 - pm_device_init, Delta
B -    223781 - PM: PON REASON: PM0=0x8000020000000021:0x0
B -    231122 - PM: SET_VAL:Skip
D -     24125 - pmic_init, Delta
B -    256114 - DDR: Start of DDR Training Restore
D -      7320 - DDR Training Restore, Delta
B -    263991 - DDR Frequency, 2092 MHz
B -    271540 - UFS: gear 3, 2 lanes
B -    272004 - UFS Boot LUN: 1
B -    275612 - ufs_link_startup: retrying link startup (1/3)
B -    395877 - ufs_link_startup: retrying link startup (2/3)
B -    516140 - ufs_link_startup: retrying link startup (3/3)
B -    636402 - UFS: link startup timeout, no response from device
D -    364398 - ufs_init, Delta
B -    637118 - Error code 3017 at boot_ufs.c Line 512
B -    637245 - boot_err_fatal
)log";

// The log stops after the second boot's first lines, so the page sees the panic, the reboot notice
// and the start of the next boot, with the boot reason now naming the panic.
constexpr std::string_view mediatek_kernel_panic_log = R"log([BLDR] Build Time: 20210817 (DEMO)
[PLFM] Boot Device: eMMC
[PMIC] mt6359 CHIP Code: 0x5930
[PMIC] boot reason: power key (0x1)
[RTC] rtc_bbpu_power_on done
[dramc] DRAM type: LPDDR4X
[dramc] DRAM calibration PASS
[EMMC] eMMC init done, 58.24 GB
[PART] load lk
[BLDR] jump to lk
[LK] boot mode: NORMAL
[LK] panel found: nt36672c_fhdp_dsi_vdo
[LK] Jumping to kernel
[    0.000000] Linux version 4.19.191-demo (demo@vade-build-01) #1 SMP PREEMPT
[    0.421355] pwrap: PMIC wrapper init done
[    1.102744] mmc0: new HS400 MMC card at address 0001
[    1.104118] mmcblk0: DEMO 58.2 GiB
[    2.318202] mtk_charger: charger probe done, type SDP
[    2.874511] touch: probe failed with error -121
[    4.510937] sensor_hub: fw 3.12
[    6.215570] Unable to handle kernel NULL pointer dereference at virtual address 0000000000000048
[    6.215581] Internal error: Oops: 96000005 [#1] PREEMPT SMP
[    6.215594] CPU: 0 PID: 0 Comm: swapper/0
[    6.215602] pc : sensor_hub_irq_handler+0x5c/0x1a0
[    6.215606] lr : handle_irq+0x40
[    6.215611] Call trace:
[    6.215618]  sensor_hub_irq_handler+0x5c/0x1a0
[    6.215626]  handle_irq+0x40
[    6.215634]  gic_handle_irq+0x7c
[    6.215702] Kernel panic - not syncing: Fatal exception in interrupt
[    6.215733] Rebooting in 5 seconds..
[BLDR] Build Time: 20210817 (DEMO)
[PMIC] mt6359 CHIP Code: 0x5930
[PMIC] boot reason: kernel panic (0x5)
[dramc] DRAM type: LPDDR4X
[dramc] DRAM calibration PASS
)log";

// The one log with no failure; it ends at the boot-completed action.
constexpr std::string_view exynos_ok_log = R"log(BL1 start: exynos9611 rev 1.1
EL3 monitor: v1.4
PMIC: s2mpu10
LPDDR4X 4GB training PASS
UFS: name KM5V8001DM
UFS: init done, gear 3, 2 lanes
S-BOOT 9611 rev 3
LDFW: loaded, 3 functions
keystorage: init done
TEE: secure OS loaded
Starting kernel...
[    0.000000] Linux version 4.14.199-demo (demo@vadelab) #1 SMP
[    0.512873] display panel detected
[    1.874410] Run /init as init process
[    1.890215] init: first stage
[    2.415806] init: SELinux
[    3.977034] init: starting service 'zygote'...
[    4.102568] Zygote  : begin preload
[    9.861203] Zygote  : end
[   12.441870] init: bootanim
[   18.290133] System ready
[   20.713554] init: anim done
[   21.004577] init: processing action (sys.boot_completed=1)
)log";

} // namespace

// A function-local static is built once, on the first call, and that initialization is
// thread-safe. Its views point at constexpr literals with static storage, so the returned
// reference and every view stay valid for the whole program.
const std::array<DemoUart, 3>& demo_uart_table() {
    // The outer braces are for std::array and the inner ones for its built-in array. Each row is
    // id, title and log. The row order is the order of the demo ports in the listing, and the id
    // after "demo:" is what serial_open matches.
    static const std::array<DemoUart, 3> table = {{
        {"qualcomm-ufs-fail", "Qualcomm — falha no UFS", qualcomm_ufs_fail_log},
        {"mediatek-kernel-panic", "MediaTek — kernel panic em loop", mediatek_kernel_panic_log},
        {"exynos-ok", "Exynos — boot completo", exynos_ok_log},
    }};
    // Returned by reference, so serial_open and list_serial_ports read the table without copying
    // it.
    return table;
}

} // namespace vade
