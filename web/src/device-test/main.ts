import { createApp } from 'vue'
import '../icons/icons.css'
import DeviceTest from './DeviceTest.vue'

createApp(DeviceTest).mount('#device-test')
