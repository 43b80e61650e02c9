// What the app found on this computer: the backend, and each device with its checks.
const { computed } = Vue;

export const DeviceList = {
    props: { info: Object, usage: { type: Array, default: () => [] } },
    setup(props) {
        const gpuListed = computed(() => (props.info?.devices ?? []).some((device) => device.kind === "gpu"));
        const title = (device) => (device.kind === "cpu" ? `Processor: ${device.name}` : `Device ${device.index}: ${device.name}`);
        // While a job runs: the GPU's utilization and temperature beside its checks.
        const live = (device) => {
            const entry = device.kind === "gpu" ? props.usage.find((u) => u.index === device.index) : null;
            if (!entry) return "";
            const parts = [Number.isFinite(entry.utilization) ? `${entry.utilization}% busy` : "utilization unknown"];
            if (Number.isFinite(entry.temperature)) parts.push(`${entry.temperature} °C`);
            return `Now: ${parts.join(", ")}`;
        };
        return { gpuListed, title, live };
    },
    template: `
      <div class="device-list">
        <p v-if="!info" class="muted">Checking the devices of this computer…</p>
        <template v-else>
          <p>Jobs run on <strong>{{ info.backend }}</strong></p>
          <p v-if="info.gpu_problem" class="bad">{{ info.gpu_problem }}</p>
          <p v-else-if="info.cpu_fallback && !gpuListed">No NVIDIA GPU was found on this computer. Jobs run on the processor.</p>
          <p v-else-if="info.cpu_fallback" class="bad">No NVIDIA GPU of this computer passed its seed test. Jobs run on the processor.</p>
          <article v-for="(device, i) in info.devices" :key="i" class="device">
            <header class="device-head">
              <h3>{{ title(device) }}</h3>
              <span class="badge" :class="device.compatible ? 'good' : 'bad'">{{ device.compatible ? "compatible" : "incompatible" }}</span>
            </header>
            <p class="small muted">{{ device.status }}</p>
            <p v-if="live(device)" class="small">{{ live(device) }}</p>
            <dl class="capabilities">
              <template v-for="(capability, j) in device.capabilities" :key="j">
                <dt>{{ capability.label }}</dt>
                <dd>{{ capability.value }}</dd>
              </template>
            </dl>
          </article>
        </template>
      </div>`,
};
