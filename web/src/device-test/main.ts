import { createApp } from 'vue'
import DeviceTest from './DeviceTest.vue'

createApp(DeviceTest).mount('#device-test')
